#!/usr/bin/env bash
# A private sshd for the tests and the bench, on 127.0.0.1 and a free port, for the user who
# runs it: its own host key, a key pair made for the run and authorised for it alone, a
# known_hosts of its own; no password, no agent, no system file read or changed (but for the
# directory that sshd's privilege separation needs when it runs as root).
#
#   sshd.sh start DIR    makes DIR, starts sshd, and writes there:
#                          ssh_config   the client's configuration: host "tavorin-test" (and
#                                       "localhost") reach this sshd with the run's key
#                          env          TAVORIN_SSH, SSHD_PORT and SSHD_DIR, for a shell to source
#   sshd.sh stop DIR     stops the sshd started there and removes DIR
#
# Run as root (as CI runs), its own configuration lets root in with the run's key alone
# (PermitRootLogin prohibit-password, AllowUsers root); the system's sshd and its
# configuration are neither read nor changed.
#
# Exits 77 when sshd or ssh is not installed, so that a test can say it was skipped.
set -euo pipefail

usage() { echo "usage: sshd.sh start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
dir=$2

find_sshd() {
  local candidate
  for candidate in "$(command -v sshd 2>/dev/null || true)" /usr/sbin/sshd /usr/local/sbin/sshd; do
    if [ -n "$candidate" ] && [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

stop() {
  if [ -f "$dir/sshd.pid" ]; then
    local pid
    pid=$(cat "$dir/sshd.pid")
    if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
      for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  fi
  rm -rf "$dir"
}

start() {
  local sshd
  if ! sshd=$(find_sshd) || ! command -v ssh >/dev/null || ! command -v ssh-keygen >/dev/null; then
    echo "sshd.sh: sshd, ssh or ssh-keygen is not installed (openssh-server, openssh-client)" >&2
    exit 77
  fi
  # An sshd that a run cut short left behind (its stop never ran) goes first.
  stop
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  chmod 700 "$dir"
  # Privilege separation, under root, needs its empty directory, which the package's service
  # would have made.
  if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    mkdir -p /run/sshd
    chmod 755 /run/sshd
  fi
  ssh-keygen -q -t ed25519 -N '' -C tavorin-test-host -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -C tavorin-test-user -f "$dir/user_key"
  cp "$dir/user_key.pub" "$dir/authorized_keys"
  echo "tavorin-test $(cut -d' ' -f1,2 "$dir/host_key.pub")" >"$dir/known_hosts"
  local user
  user=$(id -un)

  local port attempt
  for attempt in 1 2 3 4 5; do
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    cat >"$dir/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
AuthenticationMethods publickey
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers $user
StrictModes no
AllowAgentForwarding no
AllowTcpForwarding no
X11Forwarding no
PermitTTY no
PrintMotd no
PermitUserEnvironment no
MaxStartups 100:30:200
MaxSessions 100
Subsystem sftp internal-sftp
LogLevel VERBOSE
CONFIG
    rm -f "$dir/sshd.pid"
    if "$sshd" -f "$dir/sshd_config" -E "$dir/sshd.log"; then
      for _ in $(seq 50); do
        [ -s "$dir/sshd.pid" ] && break
        sleep 0.1
      done
      [ -s "$dir/sshd.pid" ] && break
    fi
    port=""
  done
  if [ -z "$port" ]; then
    echo "sshd.sh: sshd did not start:" >&2
    cat "$dir/sshd.log" >&2 || true
    exit 1
  fi

  cat >"$dir/ssh_config" <<CONFIG
Host tavorin-test localhost 127.0.0.1
  HostName 127.0.0.1
  Port $port
  User $user
  HostKeyAlias tavorin-test
  IdentityFile $dir/user_key
  IdentitiesOnly yes
  IdentityAgent none
  UserKnownHostsFile $dir/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  UpdateHostKeys no
  BatchMode yes
  PasswordAuthentication no
  KbdInteractiveAuthentication no
  ConnectTimeout 20
  LogLevel ERROR
  # A loopback connection gains nothing from the post-quantum key exchange, which costs a
  # tenth of a second of each connection's start; the cipher is one the processor does itself.
  KexAlgorithms curve25519-sha256
  Ciphers aes128-gcm@openssh.com
CONFIG
  cat >"$dir/env" <<ENV
SSHD_DIR='$dir'
SSHD_PORT=$port
TAVORIN_SSH='ssh -F $dir/ssh_config'
ENV
  # The server answers before the caller goes on.
  for _ in $(seq 50); do
    if ssh -F "$dir/ssh_config" tavorin-test true 2>/dev/null; then
      echo "sshd.sh: sshd on 127.0.0.1:$port (pid $(cat "$dir/sshd.pid")), state in $dir"
      return 0
    fi
    sleep 0.2
  done
  echo "sshd.sh: sshd on port $port does not let the run's key in:" >&2
  ssh -F "$dir/ssh_config" tavorin-test true || true
  cat "$dir/sshd.log" >&2 || true
  stop
  exit 1
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *) usage ;;
esac
