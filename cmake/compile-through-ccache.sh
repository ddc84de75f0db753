#!/bin/sh
# Compiles through ccache: compile-through-ccache.sh <ccache> <compiler> <args...>
#
# A precompiled header here is 120-140 MB, and ccache hashes every header a compile reads, so a
# cached compile spent most of its time hashing it again. Beside each header it makes, this
# writes a checksum of it, which ccache hashes instead (CCACHE_PCH_EXTSUM).
ccache=$1
shift
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
case "$out" in
  *.gch) rm -f "$out.sum" ;;
esac
"$ccache" "$@" || exit $?
case "$out" in
  *.gch)
    "$ccache" --checksum-file "$out" >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
    ;;
esac
