#!/usr/bin/perl
# A CGI program for standard-I/O mode (under /std-bin/): the request comes in the usual
# CGI variables and, for a POST, on standard input; the answer goes to standard output.
use strict;
use warnings;

sub escape {
  my ($text) = @_;
  $text =~ s/&/&amp;/g;
  $text =~ s/</&lt;/g;
  $text =~ s/>/&gt;/g;
  return $text;
}

my $method = $ENV{REQUEST_METHOD} // $ENV{Request_Method} // '';
my $query = $ENV{QUERY_STRING} // '';
my $body = '';
my $length = $ENV{CONTENT_LENGTH} // $ENV{Content_Length} // 0;
read(STDIN, $body, $length) if $method eq 'POST' && $length > 0;

print "Content-type: text/html\r\n\r\n";
print "<html><head><title>Hello from Perl</title></head><body>\n";
print "<h1>Hello from Perl (standard-I/O mode)</h1>\n";
print "<p>Method: ", escape($method), "</p>\n";
print "<p>Query: ", escape($query), "</p>\n";
print "<p>Body read from standard input: ", escape($body), "</p>\n";
print "<p><a href=\"/cgi.htm\">Back</a></p>\n";
print "</body></html>\n";
