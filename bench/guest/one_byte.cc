// The yardstick of guest_bench: a trivial C++ program that writes one byte
// to the caller, started by the same activator as a guest call.
#include <iostream>

int main() { std::cout << 'x' << std::flush; }
