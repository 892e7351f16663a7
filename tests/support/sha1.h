// SHA-1 (FIPS 180-4), for tests that derive name-based IIDs. Not for
// anything that needs a secure hash.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kestrin::test {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest Sha1(std::span<const std::uint8_t> message);

} // namespace kestrin::test
