// A DLL of the test's own, which no system folder holds.
extern "C" __declspec(dllexport) int foreign_answer() { return 42; }
