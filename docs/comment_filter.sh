#!/bin/sh
# Doxygen input filter: the headers use plain C comments. The comment that
# opens a header documents the file, a comment that opens a line documents
# what follows it, and one after a member documents that member.
exec sed -e '1s|^/\*|/** \\file\n *|' \
         -e '2,$s|^\([[:space:]]*\)/\*\([^*]\)|\1/**\2|' \
         -e 's|\([;,{]\)[[:space:]]*/\*\([^*]\)|\1 /**<\2|' \
         -e 's|^\(#define[[:space:]].*[^[:space:]]\)[[:space:]]*/\*\([^*]\)|\1 /**<\2|' "$1"
