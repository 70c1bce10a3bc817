/*
 * Sets up the console before any command can print, then makes Run's result the exit code.
 */
#include "Commands.h"
#include "Console.h"

int main(int argc, char** argv) {
    Morvane::Tool::UseUtf8Console();
    return Morvane::Tool::Run(argc, argv);
}
