# Sourced before a test starts Wine programs: brings up the Wine server and
# its desktop process detached from the test's output, so that they, which
# outlive the test while other tests use them, do not hold its output open
# (the test would otherwise last until the last Wine program of the run ends).
# The server ends itself 10 s after its last program.
wineserver -p10 </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1
