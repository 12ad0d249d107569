// The C++ baseline of the tool's start: a program that prints one line.
#include <iostream>

int main() { std::cout << "modelq 0.0.0\n"; }
