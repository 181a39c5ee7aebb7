#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Checksums.h"

using namespace navrixflash;

namespace
{
std::vector<uint8_t> bytesOf(const std::string &text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The published test vectors: FIPS 180-2's examples and NIST's byte-oriented ones;
// the 56- and 64-byte messages put the length into a block of its own.
TEST(Sha256, MatchesThePublishedTestVectors)
{
    struct Case
    {
        std::string message;
        const char *digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases)
    {
        EXPECT_EQ(c.digest, Sha256::hex(bytesOf(c.message))) << c.message.substr(0, 20);
    }
}

// Bytes handed over in pieces that straddle the 64-byte blocks give the same digest.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole)
{
    std::vector<uint8_t> message;
    for (int i = 0; i < 1000; ++i)
    {
        message.push_back(static_cast<uint8_t>(i * 7));
    }
    const std::string whole = Sha256::hex(message);
    for (size_t piece : {1u, 3u, 63u, 64u, 65u, 200u})
    {
        Sha256 sha;
        for (size_t at = 0; at < message.size(); at += piece)
        {
            sha.update(message.data() + at, std::min(piece, message.size() - at));
        }
        const std::array<uint8_t, 32> digest = sha.finish();
        std::string text;
        char pair[3];
        for (uint8_t b : digest)
        {
            std::snprintf(pair, sizeof(pair), "%02x", b);
            text += pair;
        }
        EXPECT_EQ(whole, text) << piece;
    }
}

TEST(Crc32, IsTheIeeeCrcWithItsCheckValue)
{
    const std::vector<uint8_t> check = bytesOf("123456789");
    EXPECT_EQ(0xCBF43926u, crc32Update(0, check.data(), check.size()));
    EXPECT_EQ(0u, crc32Update(0, nullptr, 0));
    // zlib's value for "The quick brown fox jumps over the lazy dog".
    const std::vector<uint8_t> fox = bytesOf("The quick brown fox jumps over the lazy dog");
    EXPECT_EQ(0x414FA339u, crc32Update(0, fox.data(), fox.size()));
}

// The image's CRC goes segment after segment.
TEST(Crc32, ContinuesAcrossPieces)
{
    const std::vector<uint8_t> check = bytesOf("123456789");
    const uint32_t first = crc32Update(0, check.data(), 4);
    EXPECT_EQ(0xCBF43926u, crc32Update(first, check.data() + 4, 5));
}
} // namespace
