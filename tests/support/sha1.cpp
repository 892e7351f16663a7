/*
 * Computes a SHA-1 digest in one call over a message held whole in memory. Sha1 feeds the full
 * 64-byte blocks straight from the caller's span to CompressBlock, then CompressTail copies what
 * is left into a padded buffer and compresses that. The chaining value lives in a State local to
 * the call, so blocks must go through in message order and concurrent calls share nothing.
 */
#include "support/sha1.h"

#include <bit>

namespace kestrin::test {
namespace {

constexpr std::size_t kBlockSize = 64;

struct State {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
};

std::uint32_t ReadBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

void CompressBlock(State& state, const std::uint8_t* block)
{
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = ReadBigEndian32(block + 4 * t);
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }

    std::uint32_t a = state.h[0], b = state.h[1], c = state.h[2], d = state.h[3], e = state.h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f;
        std::uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        std::uint32_t next = std::rotl(a, 5) + f + e + k + w[t];
        // The shifts run from e back to a so that each variable takes its neighbour's old value;
        // next comes first because it needs all five unchanged.
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = next;
    }
    state.h[0] += a;
    state.h[1] += b;
    state.h[2] += c;
    state.h[3] += d;
    state.h[4] += e;
}

// The message's last partial block, the 0x80 marker and the bit length as a
// big-endian 64-bit number: one block, or two when fewer than 9 bytes remain.
void CompressTail(State& state, std::span<const std::uint8_t> tail, std::uint64_t messageBytes)
{
    std::uint8_t padded[2 * kBlockSize] = {};
    std::size_t length = tail.size();
    for (std::size_t i = 0; i < length; ++i) {
        padded[i] = tail[i];
    }
    padded[length] = 0x80;
    // A 55-byte tail just fits, 55 + 1 + 8 = 64; with 56 the sum is 65 and the length goes to the
    // end of a second block.
    std::size_t total = length + 1 + 8 <= kBlockSize ? kBlockSize : 2 * kBlockSize;
    std::uint64_t bits = messageBytes * 8;
    for (int i = 0; i < 8; ++i) {
        padded[total - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    for (std::size_t offset = 0; offset < total; offset += kBlockSize) {
        CompressBlock(state, padded + offset);
    }
}

} // namespace

Sha1Digest Sha1(std::span<const std::uint8_t> message)
{
    State state;
    // For 130 bytes whole is 128 and the tail 2; for 128 or 0 bytes the tail is empty but still
    // gets a padding block.
    std::size_t whole = message.size() - message.size() % kBlockSize;
    for (std::size_t offset = 0; offset < whole; offset += kBlockSize) {
        CompressBlock(state, message.data() + offset);
    }
    CompressTail(state, message.subspan(whole), message.size());

    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 4; ++j) {
            digest[4 * i + j] = static_cast<std::uint8_t>(state.h[i] >> (24 - 8 * j));
        }
    }
    return digest;
}

} // namespace kestrin::test
