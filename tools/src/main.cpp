#include "Commands.h"
#include "Console.h"

#include <csignal>

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // A write past the file-size limit (ulimit -f) would kill the tool in the middle of it;
    // ignored, the write fails with EFBIG instead, and every save and in-place update then
    // undoes what it wrote and says why.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    Morvane::Tool::UseUtf8Console();
    return Morvane::Tool::Run(argc, argv);
}
