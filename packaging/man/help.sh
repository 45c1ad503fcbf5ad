#!/bin/sh
# help.sh PROGRAM: PROGRAM's --help as help2man reads it. The programs write
# "usage: prog ..." with the command's other forms under it and long forms
# wrapped; help2man wants "Usage:", each further form on an "or:" line, and
# a form on one line. The options (indented lines that start with a dash)
# get the heading that help2man makes OPTIONS of, "Exit status:" and
# "Example:" the ones of EXIT STATUS and EXAMPLES; a paragraph of text after
# the options goes back to the DESCRIPTION.
"$1" --help | perl -e '
  local $/ = "";
  my ($program, $section) = ("", "DESCRIPTION");
  while (my $paragraph = <STDIN>) {
    if ($paragraph =~ /^usage: (\S+)/) {
      $program = $1;
      my ($out, $in_usage) = ("", 1);
      for (split /^/, $paragraph) {
        if (/^usage:/) { s/^usage:/Usage:/ }
        elsif ($in_usage && /^ +\Q$program\E /) { s/^ +/  or: / }
        elsif ($in_usage && /^ +(\S.*\n)/) { my $rest = $1; $out =~ s/\n$/ $rest/; next }
        else { $in_usage = 0 }
        $out .= $_;
      }
      print $out;
      next;
    }
    my $heading = "";
    if ($paragraph =~ s/^Exit status: *\n?//) {
      ($heading, $section) = ("*Exit status*", "EXIT STATUS");
    } elsif ($paragraph =~ s/^Examples?: *\n//) {
      ($heading, $section) = ("Examples:", "EXAMPLES");
    } elsif ($paragraph =~ /^ +-/) {
      ($heading, $section) = ("Options:", "OPTIONS") if $section eq "DESCRIPTION";
    } elsif ($paragraph !~ /^ / && $section eq "OPTIONS") {
      ($heading, $section) = ("*Description*", "DESCRIPTION");
    }
    print "$heading\n" if $heading;
    print $paragraph;
  }'
