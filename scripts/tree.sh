# Sourced by scripts/test and scripts/fuzz: configures one build tree.
#   twk_configure_tree [sanitizers]
# sets TWK_TREE to the tree's directory ($TWK_BUILD_DIR, default build, with
# the sanitizers appended: build-address-undefined, build-thread) and
# configures it. Instrumented trees are built by clang (CC/CXX choose
# another) at -O1 with line tables only (-g1): enough for the sanitizers'
# stack traces, and about a third of the time gcc takes with UBSan at -O2.
# They build no benchmarks (TWK_BUILD_BENCH defaults to off there); the
# clang ASan/UBSan tree also builds the fuzz targets (TWK_FUZZERS).
# scripts/test and scripts/fuzz configure that tree the same way, so
# neither rebuilds what the other built.
twk_configure_tree() {
  local sanitize=${1:-}
  local extra=()
  TWK_TREE=${TWK_BUILD_DIR:-build}
  if [ -n "$sanitize" ]; then
    TWK_TREE="$TWK_TREE-$(echo "$sanitize" | tr ',' '-')"
    export CC=${CC:-clang} CXX=${CXX:-clang++}
    extra=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  fi
  cmake -S . -B "$TWK_TREE" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTWK_SANITIZE="$sanitize" "${extra[@]}" >/dev/null
}
