/*
 * Checks a line protocol that cuts a message into pieces of at most 32,768 bytes, each sent as a
 * JSON record holding the text and a flag that marks the last piece. The first tests work on
 * strings alone: lines_of writes a message, parts_of reads its lines back, and MessageJoiner takes
 * single lines. The later ones use a socket pair, where read_all has a thread send raw bytes and
 * close while a coroutine collects messages until an error or the end of the stream. The last test
 * turns this round, with the coroutine writing and the test thread reading.
 */
#include "client/tests/support.hpp"
#include "client/wire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace nuv;
using namespace nuv::client;
using namespace std::chrono_literals;
using asio::ip::tcp;
using fixture::Runtime;

using Pair = fixture::SocketPair;

std::string lines_of(std::string_view message) {
    std::string out;
    EXPECT_TRUE(append_message_lines(out, message));
    return out;
}

// Every line must end in a newline, which is passed on as part of the line. Without one, find
// gives npos, nl + 1 wraps to 0 and the loop goes back to the start of the text.
std::vector<Part> parts_of(std::string_view lines) {
    std::vector<Part> parts;
    for (std::size_t start = 0; start < lines.size();) {
        auto nl = lines.find('\n', start);
        parts.push_back(read_part_line(lines.substr(start, nl + 1 - start)).value());
        start = nl + 1;
    }
    return parts;
}

TEST(Wire, CutsMessagesIntoPiecesOnCharacterBoundaries) {
    EXPECT_EQ(lines_of("ab\"c"), "{\"data\":\"ab\\\"c\",\"last\":true}\n");
    // The record around the text takes 24 bytes, newline included, when the flag is true, and the
    // escaped text is 5: 24 + 5 = 29. The line limits tested further down rest on the same 24.
    EXPECT_EQ(lines_of("ab\"c").size(), 29u);
    EXPECT_EQ(lines_of("\x01\b\t\n\f\r\x1f/\x7f\xC3\xA9"),
              "{\"data\":\"\\u0001\\b\\t\\n\\f\\r\\u001f/\x7f\xC3\xA9\",\"last\":true}\n");

    struct Case {
        std::string message;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {std::string(32768, 'a'), {32768}},
        {std::string(32769, 'a'), {32768, 1}},
        // a three-byte character at offset 32,767 opens the second piece
        {std::string(32767, 'a') + "\xE4\xB8\xAD" + "b", {32767, 4}},
        {std::string(65536, 'a'), {32768, 32768}},
    };
    for (const Case& c : cases) {
        auto parts = parts_of(lines_of(c.message));
        // Has to be an ASSERT: with more pieces than expected, the loop below would index past the
        // end of c.sizes.
        ASSERT_EQ(parts.size(), c.sizes.size());
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].data.size(), c.sizes[i]);
            EXPECT_EQ(parts[i].last, i + 1 == parts.size());
            joined += parts[i].data;
        }
        EXPECT_EQ(joined, c.message);
    }
}

TEST(Wire, WritingLimits) {
    std::string out;
    EXPECT_TRUE(append_message_lines(out, std::string(MAX_MESSAGE_BYTES, 'a')));
    out.clear();
    auto r = append_message_lines(out, std::string(MAX_MESSAGE_BYTES + 1, 'a'));
    EXPECT_EQ(r.error().message(), MESSAGE_TOO_LARGE_TO_SEND);
    // The size is checked before the first piece is written, so a refused message leaves nothing
    // behind.
    EXPECT_TRUE(out.empty());
    // Control characters grow a piece to six bytes each: 32,768 of them make a line of 196,632 bytes.
    std::string controls(40000, '\x01');
    r = append_message_lines(out, controls);
    EXPECT_EQ(r.error().message(), LINE_TOO_LONG_TO_SEND);
    EXPECT_TRUE(out.empty());
    // Fine pieces first, then the long one: the lines before it stay.
    out.clear();
    r = append_message_lines(out, std::string(32768, 'a') + controls);
    EXPECT_EQ(r.error().message(), LINE_TOO_LONG_TO_SEND);
    EXPECT_EQ(parts_of(out).size(), 1u);
}

TEST(Wire, ReadsAnyValidFormOfTheRecord) {
    for (const char* line : {"{\"last\":true,\"data\":\"x\"}\n", " { \"data\" : \"x\" , \"last\" : true , \"more\":[1,{}] } \r\n",
                             "[\"x\",true]\n"})
        EXPECT_EQ(read_part_line(line).value(), (Part{"x", true})) << line;
    // In turn: a missing flag, a repeated key, a number for the text, text after the record, no
    // JSON at all, and a byte that is not UTF-8.
    for (const char* line : {"{\"data\":\"x\"}\n", "{\"data\":\"x\",\"data\":\"y\",\"last\":true}\n", "{\"data\":1,\"last\":true}\n",
                             "{\"data\":\"x\",\"last\":true} x\n", "nonsense\n", "{\"data\":\"\xff\",\"last\":true}\n"})
        EXPECT_EQ(read_part_line(line).error().message(), LINE_MALFORMED) << line;
    // The joiner reads the writers' compact form itself and gives every other form to the JSON reader.
    struct Case {
        std::string line;
        // One field serves both outcomes, as the loop compares whichever it gets. The row of
        // escapes gives its length, 10, because its text holds a NUL that would end a plain C
        // string.
        std::string expected;  // the message, or the error text
    } cases[] = {
        {"{\"data\":\"x\",\"last\":true}\n", "x"},
        {"{\"data\":\"中\\\"\\n\",\"last\":true}\n", "中\"\n"},
        {"{\"data\":\"\",\"last\":true}\n", ""},
        {" { \"last\" : true, \"data\" : \"x\" }\n", "x"},
        {"{\"data\":\"\x01\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"\xff\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"a\"b\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"a\",\"last\":true}x\n", std::string(LINE_MALFORMED)},
        // every escape the writers put down, and the ones they do not, which the JSON reader takes
        {"{\"data\":\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\\u001f\\u007F\",\"last\":true}\n",
         std::string("\\/\b\f\n\r\t\0\x1f\x7f", 10)},
        {"{\"data\":\"\\u4e2d\\ud83d\\ude00\\u0080\",\"last\":true}\n", "中😀\u0080"},
        {"{\"data\":\"\\x\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"\\u00g0\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"\\u00\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"\\ud800\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        // a backslash that escapes the closing quotation mark: not the compact form at all
        {"{\"data\":\"a\\\",\"last\":true}\n", std::string(LINE_MALFORMED)},
        {"{\"data\":\"a\\\\\",\"last\":true}\n", "a\\"},
        {"{\"data\":\"a\",\"data\":\"b\",\"last\":true}\n", std::string(LINE_MALFORMED)},
    };
    for (const Case& c : cases) {
        // A new joiner for each row, so that no row depends on an earlier one. Each accepted row
        // has its flag true, so one line completes the message and value() finds it.
        auto got = MessageJoiner().add_line(c.line);
        EXPECT_EQ(got ? got->value() : got.error().message(), c.expected) << c.line;
    }
}

// Reads messages from `bytes` sent by a peer that then closes; gives each message or error text.
std::vector<std::string> read_all(Runtime& rt, std::string bytes, std::chrono::milliseconds gap = 0ms,
                                  std::string after_gap = {}) {
    Pair p(rt.io());
    // Sending needs its own thread: a blocking write of more than the socket buffers hold goes on
    // only while the coroutine below reads.
    std::thread sender([&] {
        asio::write(p.b, asio::buffer(bytes));
        if (gap.count()) {
            std::this_thread::sleep_for(gap);
            // The late write takes an error code because an exception leaving the thread would end
            // the whole test program.
            asio::error_code ec;
            asio::write(p.b, asio::buffer(after_gap), ec);
        }
        p.b.shutdown(tcp::socket::shutdown_send);
    });
    std::vector<std::string> got = rt.run([&]() -> asio::awaitable<std::vector<std::string>> {
        BufferedReader<tcp::socket> reader(p.a);
        std::vector<std::string> out;
        while (true) {
            auto m = co_await read_message(reader);
            if (!m) {
                out.push_back("error: " + m.error().message());
                break;
            }
            // A result without a message is the orderly end of the stream, between messages; it is
            // recorded as "end" to tell it from an error.
            if (!*m) {
                out.push_back("end");
                break;
            }
            out.push_back(std::move(**m));
        }
        co_return out;
    }());
    // Waits out the whole gap even when the reader has already given up, so a test with a gap
    // lasts at least that long.
    sender.join();
    return got;
}

TEST(Wire, ReadingOutcomes) {
    Runtime rt;
    auto err = [](std::string_view text) { return "error: " + std::string(text); };
    // 24 bytes of record plus MAX_LINE_BYTES - 24 of text fill the limit exactly; too_long below
    // is one byte over.
    std::string long_line = "{\"data\":\"" + std::string(MAX_LINE_BYTES - 24, 'a') + "\",\"last\":true}\n";
    ASSERT_EQ(long_line.size(), MAX_LINE_BYTES);
    std::string too_long = "{\"data\":\"" + std::string(MAX_LINE_BYTES - 23, 'a') + "\",\"last\":true}\n";
    struct Case {
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"", {"end"}},
        {lines_of("one") + lines_of("two"), {"one", "two", "end"}},
        {lines_of(std::string(70000, 'x')).substr(0, 32768 + 25), {err(MESSAGE_CUT_OFF)}},
        {"{\"data\":\"x\",\"la", {err(LINE_BROKEN)}},
        {long_line, {std::string(MAX_LINE_BYTES - 24, 'a'), "end"}},
        {too_long, {err(LINE_BROKEN)}},
        {std::string(200000, 'a'), {err(LINE_BROKEN)}},
        {"{\"data\":\"x\"}\n", {err(LINE_MALFORMED)}},
        // an empty first piece keeps the message open, with no limit on the next line
        {"{\"data\":\"\",\"last\":false}\n{\"data\":\"y\",\"last\":true}\n", {"y", "end"}},
    };
    // A stream that ends inside a line gives LINE_BROKEN, one that ends after a whole unfinished
    // piece MESSAGE_CUT_OFF. The 70,000-byte row is cut at 32,768 + 25, just past its first
    // newline, since a false flag makes the record one byte longer.
    for (const Case& c : cases) EXPECT_EQ(read_all(rt, c.bytes), c.expected) << c.bytes.substr(0, 80);
}

TEST(Wire, JoinedMessageLimit) {
    Runtime rt;
    std::string exact = lines_of(std::string(MAX_MESSAGE_BYTES, 'a'));
    auto got = read_all(rt, exact);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), MAX_MESSAGE_BYTES);
    std::string over = exact;
    // The writer refuses a message this large, so it is made by hand: reopening the last piece
    // (the flag text is 11 bytes) lets one more byte join it.
    over.replace(over.rfind("\"last\":true"), 11, "\"last\":false");
    over += "{\"data\":\"a\",\"last\":true}\n";
    EXPECT_EQ(read_all(rt, over), std::vector<std::string>{"error: " + std::string(MESSAGE_TOO_LARGE)});
}

TEST(Wire, ALatePieceTimesOutButAnIdleStreamDoesNot) {
    Runtime rt;
    // Splits into pieces of 32,768 and 7,232 bytes, so the first line alone leaves the message
    // open and the wait for the second is timed.
    std::string two = lines_of(std::string(40000, 'z'));
    auto first_line = two.substr(0, two.find('\n') + 1);
    auto second_line = two.substr(first_line.size());
    EXPECT_EQ(read_all(rt, first_line, PIECE_TIMEOUT + 1s, second_line),
              std::vector<std::string>{"error: " + std::string(PIECE_TIMED_OUT)});
    // Eleven seconds of silence between messages is fine.
    EXPECT_EQ(read_all(rt, "", PIECE_TIMEOUT + 1s, lines_of("late")), (std::vector<std::string>{"late", "end"}));
}

TEST(Wire, WriteMessageRoundTripsAndKeepsLinesWrittenBeforeAFailure) {
    Runtime rt;
    Pair p(rt.io());
    std::string big(3 << 20, 'q');
    // Lies in the first of the 96 pieces, so that one goes through escaping while the others are
    // plain.
    big[12345] = '\x02';
    std::string controls(40000, '\x01');
    std::thread writer([&] {
        rt.run([&]() -> asio::awaitable<void> {
            EXPECT_TRUE(co_await write_message(p.a, big));
            // The 32,768 letters fill the first piece exactly, so the control characters start in
            // the second and only that one is too long.
            auto r = co_await write_message(p.a, std::string(32768, 'a') + controls);
            EXPECT_EQ(r.error().message(), LINE_TOO_LONG_TO_SEND);
            p.a.shutdown(tcp::socket::shutdown_send);
        }());
    });
    std::string received;
    asio::error_code ec;
    // Reads until the writer's shutdown, so ec ends up holding end of file, which is expected here
    // and not checked.
    asio::read(p.b, asio::dynamic_buffer(received), ec);
    writer.join();
    std::string first;
    // The one line that got out before the failure, with its flag false because more was to
    // follow.
    ASSERT_TRUE(append_piece_line(first, std::string(32768, 'a'), false));
    EXPECT_EQ(received, lines_of(big) + first);
}

}  // namespace
