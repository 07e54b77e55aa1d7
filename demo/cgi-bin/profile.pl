#!/usr/bin/perl
# A CGI program for profile-file mode (under /cgi-bin/): the request is described by the
# profile file named by the first argument, an INI file; the answer goes to the file its
# [System] section names as Output File.
use strict;
use warnings;

sub escape {
  my ($text) = @_;
  $text =~ s/&/&amp;/g;
  $text =~ s/</&lt;/g;
  $text =~ s/>/&gt;/g;
  return $text;
}

my $profile_name = $ARGV[0] or die "usage: profile.pl PROFILE\n";
open(my $profile, '<', $profile_name) or die "cannot read $profile_name: $!\n";
my (%profile, @order, $section);
while (my $line = <$profile>) {
  $line =~ s/\r?\n$//;
  if ($line =~ /^\[(.*)\]$/) {
    $section = $1;
    push @order, $section;
  } elsif (defined $section && $line =~ /^\s*([^=]*?)\s*=\s*(.*?)\s*$/) {
    push @{$profile{$section}}, [$1, $2];
  }
}
close($profile);

my %system = map { $_->[0] => $_->[1] } @{$profile{System} // []};
open(my $out, '>', $system{'Output File'}) or die "cannot write the output file: $!\n";
print $out "Content-type: text/html\r\n\r\n";
print $out "<html><head><title>Hello from Perl</title></head><body>\n";
print $out "<h1>Hello from Perl (profile-file mode)</h1>\n";
print $out "<p>The profile ", escape($profile_name), " held:</p>\n";
for my $name (@order) {
  print $out "<h2>[", escape($name), "]</h2>\n<table border=1 cellpadding=3>\n";
  for my $pair (@{$profile{$name} // []}) {
    print $out "<tr><td>", escape($pair->[0]), "</td><td>", escape($pair->[1]), "</td></tr>\n";
  }
  print $out "</table>\n";
}
print $out "<p><a href=\"/cgi.htm\">Back</a></p>\n";
print $out "</body></html>\n";
close($out);
