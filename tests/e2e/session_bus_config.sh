#!/usr/bin/env bash
# Prints the configuration of a private session bus that listens on the socket SOCKET and has no
# service files, so that nothing but what a test starts itself can answer on it.
#
#   session_bus_config.sh SOCKET > bus.conf; dbus-daemon --config-file=bus.conf ...
set -euo pipefail
socket=${1:?usage: session_bus_config.sh SOCKET}
cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
