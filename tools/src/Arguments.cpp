#include "Arguments.h"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <memory>
#include <stdexcept>
#endif

namespace Morvane::Tool {

namespace {

#ifdef _WIN32
std::string ToUtf8(const wchar_t* text) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        throw std::runtime_error("an argument is not valid UTF-16");
    std::string converted(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), size, nullptr, nullptr);
    converted.pop_back(); // the terminating null
    return converted;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(
        ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
    std::vector<std::string> texts;
    if (wide == nullptr || count != argc) // not the command line main was given: keep argv
        return {argv, argv + argc};
    for (int i = 0; i < count; ++i)
        texts.push_back(ToUtf8(wide.get()[i]));
    return texts;
}
#else
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return {argv, argv + argc};
}
#endif

} // namespace

Utf8Arguments::Utf8Arguments(int argc, char** argv) : m_Texts(CommandLineArguments(argc, argv)) {
    for (std::string& text : m_Texts)
        m_Pointers.push_back(text.data());
    m_Pointers.push_back(nullptr);
}

} // namespace Morvane::Tool
