# Prints one line per skipped test of a ctest run with its reason, from the
# run's JUnit report (ctest --output-junit): the message after GoogleTest's
# "Skipped", or else the last line the test printed.
#
#   awk -f skip_reasons.awk tests.xml
function unescape(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
  gsub(/&apos;/, "'", s); gsub(/&amp;/, "\\&", s)
  return s
}
/<testcase / {
  name = $0
  sub(/.*<testcase name="/, "", name)
  sub(/".*/, "", name)
  skipped = ($0 ~ /status="notrun"/)
  reason = ""; last = ""; afterSkipped = 0; inOut = 0
}
skipped && /<system-out>/ { inOut = 1; sub(/.*<system-out>/, "") }
skipped && inOut {
  line = $0
  done = sub(/<\/system-out>.*/, "", line)
  if (afterSkipped && reason == "" && line != "") reason = line
  if (line ~ /: Skipped$/) afterSkipped = 1
  if (line ~ /[^ \t]/) last = line
  if (done) inOut = 0
}
skipped && /<\/testcase>/ {
  if (reason == "") reason = last
  if (count++ == 0) print "skipped:"
  print "  " unescape(name) ": " unescape(reason)
  skipped = 0
}
