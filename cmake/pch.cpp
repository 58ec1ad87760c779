// The one source of the targets that make a shared precompiled header (orvane_test_pch in
// cmake/Orvane.cmake, and the benchmarks', fuzz targets' and test plug-ins' own); it does
// nothing itself.
int main() { return 0; }
