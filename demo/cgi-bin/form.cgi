#!/usr/bin/perl
# A program written for any CGI server, with Perl's CGI.pm: it reads the standard CGI/1.1
# variables and, under /std-bin/, the request body on standard input. Nothing in it knows
# about Tarnwick.
use strict;
use warnings;
use CGI;

my $q = CGI->new;
print $q->header(-type => 'text/html', -charset => '');
print "<html><head><title>A CGI.pm program</title></head><body>\n";
print "<h1>A CGI.pm program</h1>\n";
print "<p>Request method: ", $q->escapeHTML($ENV{REQUEST_METHOD} // ''), "</p>\n<ul>\n";
for my $name (sort $q->multi_param) {
  next if $name eq 'file';
  print "<li>", $q->escapeHTML($name), " = ",
    $q->escapeHTML(join(', ', $q->multi_param($name))), "</li>\n";
}
print "</ul>\n";
if (my $fh = $q->upload('file')) {
  local $/;
  my $data = <$fh>;
  print "<p>Uploaded ", $q->escapeHTML(scalar $q->param('file')), ": ", length($data),
    " bytes</p>\n";
}
print <<'FORM';
<form method="POST" action="/std-bin/form.cgi" enctype="multipart/form-data">
<p>Name: <input name="who" value="visitor"> File: <input type="file" name="file">
<input type="submit" value="Send"></p>
</form>
<p><a href="/std-bin/form.cgi?a=1&amp;b=two">GET with a query string</a> -
<a href="/cgi.htm">CGI programs</a> - <a href="/">Home</a></p>
</body></html>
FORM
