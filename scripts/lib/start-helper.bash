# Sourced by scripts/run, and by its check in tests/scripts.

# start_helper PROGRAM PORT DIR CONFIG: starts the helper program PROGRAM, which serves on
# 127.0.0.1:PORT as its configuration file CONFIG says, and shows its lines up to
# "HTTPServer: Listening on ...". Its output goes through the pipe DIR/helper, open on
# descriptor 3 for the caller to read the rest.
# The helper writes that line before its bind, so a helper that could not bind (the port held
# by another program) also writes it, and then ends. Only an answer to /version, within a few
# seconds, tells that this helper serves. Returns 0 with helper_pid set when it does;
# otherwise shows the helper's other lines, says why, and returns 1 with no helper running.
start_helper() {
  local program=$1 port=$2 dir=$3 config=$4 line listening="" status=0
  mkfifo "$dir/helper"
  "$program" >"$dir/helper" 2>&1 &
  helper_pid=$!
  exec 3<"$dir/helper"
  while IFS= read -r line <&3; do
    echo "$line"
    case $line in "HTTPServer: Listening on "*) listening=yes; break ;; esac
  done
  if [ -z "$listening" ]; then
    wait "$helper_pid" || status=$?
    helper_pid=""
    echo "scripts/run: the helper program did not start (status $status)" >&2
    return 1
  fi
  # Refused until the helper has bound; answered by the other program when it holds the port.
  if [ "$(curl -s --max-time 3 --retry 3 --retry-connrefused --retry-max-time 3 \
          "http://127.0.0.1:$port/version" || true)" = 4.0.0.12 ]; then
    return 0
  fi
  kill "$helper_pid" 2>/dev/null || true
  wait "$helper_pid" 2>/dev/null || true
  helper_pid=""
  cat <&3
  {
    echo "scripts/run: the helper program could not listen on 127.0.0.1:$port."
    echo "  Another program may hold the port: ss -ltnp 'sport = :$port' (or lsof -i :$port) names it."
    echo "  Stop that program, or give the helper another port in its configuration file"
    echo "  $config, such as {\"port\": 24027}."
  } >&2
  return 1
}
