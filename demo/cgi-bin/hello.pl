#!/usr/bin/perl
# A small CGI program: greets the visitor with what the server handed over.
print "Content-type: text/html\r\n\r\n";
print "<html><body><h1>Hello from Perl</h1>\n";
print "<p>Query: ", ($ENV{QUERY_STRING} // ""), "</p>\n";
print "</body></html>\n";
