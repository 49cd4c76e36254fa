// A program that imports a DLL of its own: what the imports check refuses.
extern "C" __declspec(dllimport) int foreign_answer();

int main() { return foreign_answer() == 42 ? 0 : 1; }
