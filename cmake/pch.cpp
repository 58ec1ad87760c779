// The one source of the targets that make a shared precompiled header (orvane_test_pch in
// cmake/Orvane.cmake, bench_pch in bench/CMakeLists.txt); it does nothing itself.
int main() { return 0; }
