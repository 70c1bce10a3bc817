// Runs a sequence of BufferStream operations, read from the input, over a stream that
// wraps memory, was loaded from a file or started empty, and checks each result against a
// plain model of the buffer and its cursor. Operations may only raise std::out_of_range
// and std::length_error, as the class documents.

#include "FuzzSupport.h"

#include <Morvane/CLRCore.h>
#include <Morvane/CLRCore/detail/AnsiText.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace Morvane;
using CLRCore::BufferStream;

namespace {

/// A write at a cursor this far out grows the buffer to it, zero-filling the gap, and so
/// allocates that much memory; the sequence skips such writes rather than measure the allocator.
constexpr std::int64_t LargestWriteCursor = 1 << 20;

/// What the stream must hold: its bytes, its size, its cursor and whether it has a buffer.
struct Model {
    // The whole buffer, including the zeroed spare room that growth adds, because GetSize and
    // GetData are compared with all of it.
    std::vector<std::uint8_t> bytes;
    // May be negative or past the end: Seek takes any 32-bit value and Close leaves -1.
    std::int64_t index = 0;
    bool open = true;

    // A cursor outside the buffer has nothing left, so reads there expect zero bytes, not a
    // negative count. With 10 bytes, cursor 7 gives 3 and cursor 12 gives 0.
    std::int64_t Remaining() const {
        const auto size = static_cast<std::int64_t>(bytes.size());
        return index >= 0 && index < size ? size - index : 0;
    }
    // Nothing here bounds the string, so call it only once ZeroAt has found a terminator at or
    // after the cursor.
    const char* Text() const { return reinterpret_cast<const char*>(bytes.data() + index); }
};

void CheckState(const BufferStream& stream, const Model& model) {
    MORVANE_FUZZ_CHECK(stream.Tell() == model.index);
    MORVANE_FUZZ_CHECK(stream.IsOpen() == model.open);
    MORVANE_FUZZ_CHECK(stream.GetSize() == static_cast<std::int64_t>(model.bytes.size()));
    // The empty test comes first because memcmp must not be given null pointers, even for zero
    // bytes.
    MORVANE_FUZZ_CHECK(model.bytes.empty() ||
                       std::memcmp(stream.GetData(), model.bytes.data(), model.bytes.size()) == 0);
}

// Any other exception passes through and, as nothing above catches it, ends the run as a crash.
template <class Operation> bool ThrowsOutOfRange(Operation&& operation) {
    try {
        operation();
        return false;
    } catch (const std::out_of_range&) {
        return true;
    }
}

// Needs a cursor of zero or more when count is positive; Step leaves out refused writes.
void ModelWrite(Model& model, const std::uint8_t* bytes, std::int64_t count) {
    if (count <= 0)
        return;
    const auto size = static_cast<std::int64_t>(model.bytes.size());
    // Reaching the end exactly also grows the buffer: with 10 bytes, 4 written at cursor 6 make it
    // 10 + BUFFER_GROW long. The resize must precede the copy, and it zeroes both the gap before
    // the cursor and the spare room after the data.
    if (model.index + count >= size)
        model.bytes.resize(
            static_cast<std::size_t>(model.index + BufferStream::BUFFER_GROW + count));
    std::memcpy(model.bytes.data() + model.index, bytes, static_cast<std::size_t>(count));
    model.index += count;
    // A write gives a closed stream a buffer again, once a Seek has moved the cursor up from -1.
    model.open = true;
}

// Returns a position in the buffer, not a distance from the cursor.
std::optional<std::int64_t> ZeroAt(const Model& model) {
    for (std::int64_t i = model.index; i < model.index + model.Remaining(); ++i)
        if (model.bytes[static_cast<std::size_t>(i)] == 0)
            return i;
    return std::nullopt;
}

// The stream acts first and the model's cursor moves last, since the checks in between need the
// position the operation started from.
void Step(FuzzedDataProvider& input, BufferStream& stream, Model& model) {
    // Keeps most seeks near the two ends of the buffer, where the edge cases are.
    const auto cursorValue = [&] {
        const auto size = static_cast<std::int32_t>(model.bytes.size());
        return input.ConsumeIntegralInRange<std::int32_t>(-8, size + 64);
    };
    switch (input.ConsumeIntegralInRange(0, 12)) {
    case 0: { // Read
        const auto count = input.ConsumeIntegralInRange<std::int32_t>(-4, 512);
        std::vector<std::uint8_t> got(512);
        const std::int32_t read = stream.Read(got.data(), count);
        const std::int64_t expected =
            count <= 0 ? 0 : std::min<std::int64_t>(count, model.Remaining());
        MORVANE_FUZZ_CHECK(read == expected);
        // The zero test also avoids forming a pointer from a cursor that lies outside the buffer.
        MORVANE_FUZZ_CHECK(read == 0 || std::memcmp(got.data(), model.bytes.data() + model.index,
                                                    static_cast<std::size_t>(read)) == 0);
        model.index += read;
        break;
    }
    case 1: { // ReadChar
        // The checks inside run only if the read returns; the one after demands a throw exactly
        // when no byte is left.
        const bool refused = ThrowsOutOfRange([&] {
            const std::int8_t c = stream.ReadChar();
            MORVANE_FUZZ_CHECK(model.Remaining() >= 1);
            MORVANE_FUZZ_CHECK(static_cast<std::uint8_t>(c) ==
                               model.bytes[static_cast<std::size_t>(model.index)]);
        });
        MORVANE_FUZZ_CHECK(refused == (model.Remaining() < 1));
        if (!refused)
            ++model.index;
        break;
    }
    case 2: { // ReadUInt32: what remains, the missing high bytes zero
        // Not wrapped, so a short tail must not throw: with only the bytes 01 02 left, the value
        // is 0x0201 and the cursor moves by 2, not 4.
        const std::uint32_t value = stream.ReadUInt32();
        const std::int64_t count = std::min<std::int64_t>(4, model.Remaining());
        std::uint32_t expected = 0;
        for (std::int64_t i = 0; i < count; ++i)
            expected |= std::uint32_t{model.bytes[static_cast<std::size_t>(model.index + i)]}
                        << (8 * i);
        MORVANE_FUZZ_CHECK(value == expected);
        model.index += count;
        break;
    }
    // Both selectors do the same; the bool below picks the method.
    case 3:
    case 4: { // ReadZString / MReadZString
        const auto zero = ZeroAt(model);
        const bool decoded = input.ConsumeBool();
        const bool refused = ThrowsOutOfRange([&] {
            if (decoded) {
                const std::string text = stream.MReadZString();
                MORVANE_FUZZ_CHECK(zero.has_value());
                MORVANE_FUZZ_CHECK(text == CLRCore::detail::AnsiToUtf8(model.Text()));
            } else {
                const auto text = stream.ReadZString();
                MORVANE_FUZZ_CHECK(zero.has_value());
                MORVANE_FUZZ_CHECK(std::strcmp(text.get(), model.Text()) == 0);
            }
        });
        MORVANE_FUZZ_CHECK(refused == !zero.has_value());
        if (zero)
            model.index = *zero + 1;
        break;
    }
    case 5: { // ReadString / MReadString
        std::optional<std::uint32_t> length;
        if (model.Remaining() >= 4) {
            std::uint32_t value = 0;
            std::memcpy(&value, model.bytes.data() + model.index, 4);
            // Compared as 64-bit values, so a prefix of 0xFFFFFFFF is a huge length that gets
            // refused, not -1.
            if (value <= model.Remaining() - 4)
                length = value;
        }
        const bool refused = ThrowsOutOfRange([&] {
            const auto text = stream.ReadString();
            MORVANE_FUZZ_CHECK(length.has_value());
            MORVANE_FUZZ_CHECK(
                std::memcmp(text.get(), model.bytes.data() + model.index + 4, *length) == 0);
            // This terminator is added by the stream: the cursor moves by the prefix and the text
            // alone, 9 bytes for a length of 5.
            MORVANE_FUZZ_CHECK(text[*length] == '\0');
        });
        MORVANE_FUZZ_CHECK(refused == !length.has_value());
        if (length)
            model.index += 4 + *length;
        break;
    }
    case 6: { // Write
        if (model.index > LargestWriteCursor)
            break;
        const auto bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 64));
        // Taken from the vector because ConsumeBytes returns fewer bytes than asked when the input
        // runs short.
        const auto count = static_cast<std::int32_t>(bytes.size());
        const bool refused = ThrowsOutOfRange(
            [&] { MORVANE_FUZZ_CHECK(stream.Write(bytes.data(), count) == count); });
        // An empty write is accepted even at a negative cursor.
        MORVANE_FUZZ_CHECK(refused == (count > 0 && model.index < 0));
        if (!refused)
            ModelWrite(model, bytes.data(), count);
        break;
    }
    case 7: { // WriteZString
        if (model.index < 0 || model.index > LargestWriteCursor)
            break;
        std::string text = input.ConsumeRandomLengthString(32);
        // Cuts the text at its first zero, where WriteZString stops too: "ab", a zero and "cd"
        // become "ab", and 3 bytes are written.
        text.resize(std::strlen(text.c_str()));
        MORVANE_FUZZ_CHECK(stream.WriteZString(text.c_str()) ==
                           static_cast<std::int32_t>(text.size() + 1));
        ModelWrite(model, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                   static_cast<std::int64_t>(text.size() + 1));
        break;
    }
    case 8: { // WriteUInt32 / WriteFloat
        if (model.index < 0 || model.index > LargestWriteCursor)
            break;
        const std::uint32_t value = input.ConsumeIntegral<std::uint32_t>();
        if (input.ConsumeBool()) {
            MORVANE_FUZZ_CHECK(stream.WriteUInt32(value) == 4);
        } else {
            float number;
            // Copies the bits, so either method must store the same four bytes.
            std::memcpy(&number, &value, 4);
            MORVANE_FUZZ_CHECK(stream.WriteFloat(number) == 4);
        }
        std::uint8_t bytes[4];
        std::memcpy(bytes, &value, 4); // little-endian, as the machines are
        ModelWrite(model, bytes, 4);
        break;
    }
    case 9: { // Seek
        const std::int32_t offset =
            input.ConsumeBool() ? input.ConsumeIntegral<std::int32_t>() : cursorValue();
        stream.Seek(offset);
        model.index = offset;
        break;
    }
    case 10: { // Ignore
        const std::int32_t count = input.ConsumeBool() ? input.ConsumeIntegral<std::int32_t>()
                                                       : input.ConsumeIntegralInRange(-64, 64);
        // Added in 64 bits so that the sum cannot wrap: 2147483647 + 1 is seen as too large, and
        // the cursor must then stay put.
        const std::int64_t next = model.index + count;
        const bool overflows = next > std::numeric_limits<std::int32_t>::max() ||
                               next < std::numeric_limits<std::int32_t>::min();
        MORVANE_FUZZ_CHECK(ThrowsOutOfRange([&] { stream.Ignore(count); }) == overflows);
        if (!overflows)
            model.index = next;
        break;
    }
    case 11: // Close
        stream.Close();
        model = Model{{}, -1, false};
        break;
    case 12: // GetWritten
        // Must equal the cursor however it got there, by a seek or a read as well as a write.
        MORVANE_FUZZ_CHECK(stream.GetWritten() == model.index);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Declared first, so it is destroyed after the stream, whose destructor is what it silences.
    const Fuzz::QuietStdout quiet; // the destructor writes a line
    FuzzedDataProvider input(data, size);
    const int origin = input.ConsumeIntegralInRange(0, 2);
    // Declared before the stream, so the wrapped memory outlives it.
    std::vector<std::uint8_t> memory =
        input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 1024));

    std::unique_ptr<BufferStream> stream;
    Model model;
    if (origin == 0) { // the caller's memory
        stream =
            std::make_unique<BufferStream>(memory.data(), static_cast<std::int32_t>(memory.size()));
        // A separate copy, so that writes through the stream cannot alter the model.
        model.bytes = memory;
        model.open = memory.data() != nullptr;
    } else if (origin == 1) { // a whole file
        const auto path = Fuzz::WriteInput("input.bin", memory.data(), memory.size());
        CLRCore::FileStream file(path, CLRCore::FileStream::Mode::Open,
                                 CLRCore::FileStream::Access::Read);
        // The file object goes away with this branch, so the stream must answer later reads
        // without it.
        stream = std::make_unique<BufferStream>(file);
        model.bytes = memory;
    } else { // empty, growing
        stream = std::make_unique<BufferStream>();
        // A new stream already has a zeroed buffer of this size, with the cursor at 0.
        model.bytes.assign(BufferStream::BUFFER_GROW, 0);
    }
    CheckState(*stream, model);
    // Each step takes at least its selector byte, so the loop ends.
    while (input.remaining_bytes() > 0) {
        Step(input, *stream, model);
        CheckState(*stream, model);
    }
    return 0;
}
