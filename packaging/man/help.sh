#!/bin/sh
# man-help.sh PROGRAM: PROGRAM's --help as help2man reads a synopsis. The
# programs write "usage: prog ..." with the command's other forms under it
# and long forms wrapped; help2man wants "Usage:", each further form on an
# "or:" line, and a form on one line.
"$1" --help | perl -e '
  my ($out, $in_usage, $program) = ("", 0, "");
  while (<STDIN>) {
    if (/^usage: (\S+)/) { $program = $1; $in_usage = 1; s/^usage:/Usage:/ }
    elsif ($in_usage && /^ +\Q$program\E /) { s/^ +/  or: / }
    elsif ($in_usage && /^ +(\S.*\n)/) { my $rest = $1; $out =~ s/\n$/ $rest/; next }
    else { $in_usage = 0 }
    $out .= $_;
  }
  print $out;'
