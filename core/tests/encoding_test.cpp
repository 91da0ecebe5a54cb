/*
 * Checks base64, hex and SHA-256 against fixed vectors, including the malformed base64 that
 * decoding must refuse.
 */
#include "core/encoding.hpp"

#include <gtest/gtest.h>

namespace {

using nuv::Base64Form;

TEST(Base64, EncodesAndDecodesBothForms) {
    struct Case {
        std::string_view bytes, standard, url;
    };
    // Lengths 0 to 4 cover every padding. The bytes fb ff fe split into the six-bit values 62, 63,
    // 63, 62, the two digits on which the alphabets differ. The last case needs its explicit
    // length, as it starts with a zero byte.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foob", "Zm9vYg==", "Zm9vYg"},
        {"\xfb\xff\xfe", "+//+", "-__-"},
        {std::string_view("\0\x01", 2), "AAE=", "AAE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nuv::base64_encode(c.bytes), c.standard);
        EXPECT_EQ(nuv::base64_encode(c.bytes, Base64Form::UrlUnpadded), c.url);
        EXPECT_EQ(nuv::base64_decode(c.standard), std::optional<std::string>(c.bytes)) << c.standard;
        EXPECT_EQ(nuv::base64_decode(c.url, Base64Form::UrlUnpadded), std::optional<std::string>(c.bytes)) << c.url;
    }
    EXPECT_EQ(nuv::base64_decode_bytes("AAE="), (std::optional<std::vector<std::uint8_t>>({0, 1})));
}

TEST(Base64, RefusesWhatIsNotCanonical) {
    // "Zh==" has sound padding, but its second digit is 33 (100001), whose low four bits belong to
    // no byte and must be zero; "Zg==" is the one accepted spelling of "f".
    for (std::string_view text : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z", "Zm9v!", "Zm 9v", "-__-", "Zm9v\n"})
        EXPECT_FALSE(nuv::base64_decode(text)) << text;
    for (std::string_view text : {"Zg==", "+//+", "Zh", "Z", "Zm9v="})
        EXPECT_FALSE(nuv::base64_decode(text, Base64Form::UrlUnpadded)) << text;
    // Line breaks of a wrapped text, where the caller names them.
    EXPECT_EQ(nuv::base64_decode("Zm9v\nYg==\n", Base64Form::Standard, "\r\n"), "foob");
}

TEST(Hex, EncodesLowerCaseAndReadsEitherCase) {
    EXPECT_EQ(nuv::hex_encode(std::string_view("\x00\x9f\xff", 3)), "009fff");
    EXPECT_EQ(nuv::hex_encode(std::string_view()), "");
    EXPECT_EQ(nuv::hex_digit('0'), 0);
    EXPECT_EQ(nuv::hex_digit('a'), 10);
    EXPECT_EQ(nuv::hex_digit('F'), 15);
    // These are the direct neighbours of the ranges 0-9, A-F and a-f, where an off-by-one in a
    // bound would show, plus a space.
    for (char c : {'g', 'G', ' ', '/', ':', '@', '`'}) EXPECT_EQ(nuv::hex_digit(c), -1) << c;
}

TEST(Sha256, IsTheStandardDigest) {
    EXPECT_EQ(nuv::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(nuv::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Ties the raw digest to its hex form.
    EXPECT_EQ(nuv::hex_encode(nuv::sha256("abc")), nuv::sha256_hex("abc"));
}

}  // namespace
