# Shared by the bench scripts that run Husky's tools beside trelvane; sourced, not run.

# husky_prefix WORK REPO...: prints the folder where Husky's REPOs (huskylib, smapi, fidoconf,
# areafix, hpt, in the order they build) are installed: HUSKY_PREFIX when it is set, else built
# from their public source (huskyproject on GitHub, or clones already in HUSKY_SRC) into
# WORK/husky, as shared/peers.md says.
husky_prefix() {
  set -e  # also inside the command substitution it runs in
  local work=$1
  shift
  if [ -n "${HUSKY_PREFIX:-}" ]; then
    echo "$HUSKY_PREFIX"
    return
  fi
  local prefix="$work/husky" src=${HUSKY_SRC:-$work/src} r
  mkdir -p "$src"
  for r in huskybse "$@"; do
    [ -d "$src/$r" ] || git clone -q "https://github.com/huskyproject/$r" "$src/$r"
  done
  for r in "$@"; do
    (cd "$src/$r" && cmake -H. -B"$work/build-$r" -DBUILD_SHARED_LIBS=OFF \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS=-I"$prefix/include" > /dev/null &&
      cmake --build "$work/build-$r" -j2 > /dev/null &&
      cmake --build "$work/build-$r" --target install > /dev/null)
  done
  echo "$prefix"
}

# hpt_node DIR: makes the folders of an hpt node 2:5020/9999 in DIR and starts its fidoconfig,
# DIR/fido.cfg, with the lines every bench shares (folders; netmail, bad and dupe areas in Squish);
# the caller appends its links and areas.
hpt_node() {
  local h=$1
  mkdir -p "$h"/{in,pin,lin,out,tin,tout,log,dupe,msg}
  cat > "$h/fido.cfg" <<CFG
MsgBaseDir $h/msg
Address 2:5020/9999
Inbound $h/in
ProtInbound $h/pin
LocalInbound $h/lin
Outbound $h/out
TempInbound $h/tin
TempOutbound $h/tout
LogFileDir $h/log
DupeHistoryDir $h/dupe
NetmailArea NETMAIL $h/msg/netmail -b Squish
BadArea BAD $h/msg/bad -b Squish
DupeArea DUPES $h/msg/dupes -b Squish
CFG
}
