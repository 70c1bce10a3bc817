#include "Arguments.h"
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
    Morvane::Tool::Utf8Arguments arguments(argc, argv);
    return Morvane::Tool::Run(arguments.Count(), arguments.Values());
}
