// A library that a plug-in needs loaded before itself.

extern "C" __attribute__((visibility("default"))) const char* TestDepName()
{
    return "Dep::Service";
}
