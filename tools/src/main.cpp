#include "Commands.h"

int main(int argc, char** argv) {
    return Morvane::Tool::Run(argc, argv);
}
