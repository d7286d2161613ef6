#!/usr/bin/env bash
# StartHelperTest.sh ROOT PROGRAM CONFIG: scripts/run's start of the helper program (PROGRAM, a
# build that reads its port from CONFIG), once on a port that another program holds and once
# on the same port freed. The port is one the system picks.
set -uo pipefail
root=$1 program=$2 config=$3
. "$root/scripts/lib/start-helper.bash"

failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

temp=$(mktemp -d)
holder_pid=""
cleanup() {
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null
  [ -n "${helper_pid:-}" ] && kill "$helper_pid" 2>/dev/null
  rm -rf "$temp"
}
trap cleanup EXIT

# Another program on a port of 127.0.0.1: like a plain web server it answers every request 404
# and reuses its address (so that the port is free once it ends), and tells its port first.
exec {holder}< <(exec perl -MIO::Socket::INET -e '
  my $server = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5,
                                     ReuseAddr => 1)
    or die "listen: $!";
  $| = 1;
  print $server->sockport, "\n";
  while (my $client = $server->accept) {
    sysread($client, my $request, 65536);
    print $client "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    close $client;
  }')
holder_pid=$!
read -r port <&"$holder" || { echo "the port holder did not start" >&2; exit 1; }
mkdir -p "$(dirname "$config")"
echo "{\"port\": $port}" >"$config"
address="127.0.0.1:$port"

# Held: the helper's own lines, then the reason; no helper left.
mkdir "$temp/held"
started=$SECONDS
start_helper "$program" "$port" "$temp/held" "$config" >"$temp/held/out" 2>"$temp/held/err"
status=$?
exec 3<&-
[ "$status" -eq 1 ] || fail "held port: status $status, not 1"
((SECONDS - started <= 10)) || fail "held port: took $((SECONDS - started)) s"
[ -z "$helper_pid" ] || fail "held port: helper_pid still set"
[ -z "$(jobs -pr)" ] || fail "held port: a helper still runs: $(jobs -l)"
# Its standard output is written by a thread of its own and its errors at once, so the two
# streams' lines may come in either order; each comes once.
for line in "Initializing HBLE Helper App (version 4.0.0.12)" "HTTPServer: Listening on $address" \
            "HTTPServer: Could not listen on $address"; do
  [ "$(grep -c -x -F -- "$line" "$temp/held/out")" -eq 1 ] \
    || fail "held port: not once '$line' in: $(cat "$temp/held/out")"
done
[ "$(head -n 1 "$temp/held/err")" = "scripts/run: the helper program could not listen on $address." ] \
  || fail "held port: said $(cat "$temp/held/err")"
grep -q -F "ss -ltnp 'sport = :$port'" "$temp/held/err" || fail "held port: no way to find the holder"
grep -q -F "$config" "$temp/held/err" || fail "held port: no word of the configuration file"

# Freed: the helper serves and nothing is said besides its lines.
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null
holder_pid=""
exec {holder}<&-
mkdir "$temp/free"
start_helper "$program" "$port" "$temp/free" "$config" >"$temp/free/out" 2>"$temp/free/err"
status=$?
[ "$status" -eq 0 ] || fail "free port: status $status, not 0"
[ -n "$helper_pid" ] || fail "free port: no helper_pid"
[ "$(tail -n 1 "$temp/free/out")" = "HTTPServer: Listening on $address" ] \
  || fail "free port: its last line is not the listening line: $(cat "$temp/free/out")"
[ ! -s "$temp/free/err" ] || fail "free port: said $(cat "$temp/free/err") after $(cat "$temp/free/out")"
version=$(curl -s --max-time 5 "http://$address/version")
[ "$version" = 4.0.0.12 ] || fail "free port: /version answered '$version'"

exit $((failures > 0))
