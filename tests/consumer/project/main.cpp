// A client of the installed package: uses each library through its umbrella header.
#include <Morvane/CLRCore.h>
#include <Morvane/Data.h>

#include <cstdio>
#include <cstring>

namespace {
// Supplies only the display; the calls in main are made on the inherited interface.
class Printer : public Morvane::CLRCore::ProgressInterface {
protected:
    void SetValue(float value) override { std::printf("progress %.2f\n", value); }
};
} // namespace

int main() {
    Printer progress;
    progress.Initialize();
    progress.Begin(2);
    progress.Update();
    progress.End();

    // The repeats give the compressor something to shorten; sizeof counts the ending zero too, 39
    // bytes in all.
    const char text[] = "OBJECT_SWORD OBJECT_SWORD OBJECT_SWORD";
    unsigned char packed[256];
    unsigned char unpacked[256];
    const auto packedSize =
        Morvane::Data::ZLib::Compress(packed, sizeof packed, text, sizeof text, 1);
    const auto size =
        Morvane::Data::ZLib::Uncompress(unpacked, sizeof unpacked, packed, packedSize);
    // The length is compared first, so memcmp looks only at bytes that Uncompress filled in.
    if (size != static_cast<int>(sizeof text) || std::memcmp(text, unpacked, sizeof text) != 0)
        return 1;
    // The length 12 leaves out the literal's zero byte, which would change the checksum.
    std::printf("name enum of OBJECT_SWORD: %08X\n",
                ~Morvane::Data::ZLib::CRC32(0xFFFFFFFF, "OBJECT_SWORD", 12));
    return 0;
}
