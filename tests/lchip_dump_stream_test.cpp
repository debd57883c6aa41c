// The dump streams: path resolution, truncation, the already-open rule and
// silent failure on a path that cannot be opened.
#include "lchip_dump_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "msg.h"

namespace {

namespace fs = std::filesystem;

// A path that cannot be opened also yields "", so an empty result alone does not prove that the
// file exists.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is in the file when this
// returns.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class LchipDumpStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both instances of a typed test have the same test name and so the same directory;
        // removing it first gives each an empty start.
        m_dir = fs::path(::testing::TempDir()) /
                ("lchip_dump_stream_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The channel is a shared instance, and MissingDirectoryFailsSilently expects it to hold
        // no lines.
        MSG_CHANNEL::instance().reset();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

// Opens `path` with the stream type under test, writes `text` and destroys the stream.
template <typename STREAM>
void dump(const fs::path& path, const std::string& text) {
    // Its destruction at the end of the function flushes and closes the file, so callers can read
    // it back at once.
    STREAM stream;
    // Chosen at compile time, so the std::string argument is tried only on the bidirectional
    // stream.
    if constexpr (std::is_same_v<STREAM, lchip_std::dunmere_fstream>)
        stream.open(path.string());
    else
        stream.open(path.string().c_str());
    EXPECT_TRUE(stream.good());
    EXPECT_TRUE(stream.is_open());
    stream << text;
}

// The fixture is a template, so the typed tests must reach m_dir through this->.
template <typename STREAM>
class DumpStreamTypesTest : public LchipDumpStreamTest {};
using DUMP_STREAM_TYPES = ::testing::Types<lchip_std::dunmere_fstream, lchip_std::dunmere_ofstream>;
TYPED_TEST_SUITE(DumpStreamTypesTest, DUMP_STREAM_TYPES);

TYPED_TEST(DumpStreamTypesTest, CreatesAndTruncates) {
    const fs::path path = this->m_dir / "dump.txt";
    dump<TypeParam>(path, "first dump, the longer one\n");
    EXPECT_EQ(read_file(path), "first dump, the longer one\n");
    // The 7 characters replace 27; without truncation the tail of the first dump would still
    // follow them.
    dump<TypeParam>(path, "second\n");
    EXPECT_EQ(read_file(path), "second\n");
}

TYPED_TEST(DumpStreamTypesTest, RelativePathIsTakenFromTheCurrentDirectory) {
    const fs::path saved = fs::current_path();
    fs::current_path(this->m_dir);
    dump<TypeParam>("relative.txt", "here");
    // The current directory belongs to the whole process, so it is restored before the check and
    // before TearDown deletes m_dir.
    fs::current_path(saved);
    EXPECT_EQ(read_file(this->m_dir / "relative.txt"), "here");
}

TYPED_TEST(DumpStreamTypesTest, SecondOpenChangesNothing) {
    const fs::path first = this->m_dir / "first.txt";
    const fs::path second = this->m_dir / "second.txt";
    {
        TypeParam stream;
        stream.open(first.string().c_str());
        stream << "a";
        stream.setstate(std::ios_base::eofbit);  // a state the second open must keep
        stream.open(second.string().c_str());
        // Exact equality rules out both a cleared state, as after a successful open, and an added
        // failbit, as after a failed one.
        EXPECT_EQ(stream.rdstate(), std::ios_base::eofbit);
        EXPECT_TRUE(stream.is_open());
        // With eofbit set the insertion of "b" would fail.
        stream.clear();
        stream << "b";
    }
    EXPECT_EQ(read_file(first), "ab");
    EXPECT_FALSE(fs::exists(second));
}

TYPED_TEST(DumpStreamTypesTest, MissingDirectoryFailsSilently) {
    const fs::path path = this->m_dir / "no_such_directory" / "dump.txt";
    {
        TypeParam stream;
        ::testing::internal::CaptureStderr();
        stream.open(path.string().c_str());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(stream.fail());
        EXPECT_FALSE(stream.is_open());
        stream << "ignored";
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.parent_path()));
    EXPECT_TRUE(MSG_CHANNEL::instance().lines().empty());
}

TYPED_TEST(DumpStreamTypesTest, OpenAfterAFailedOpenClearsTheState) {
    const fs::path good = this->m_dir / "good.txt";
    {
        TypeParam stream;
        stream.open((this->m_dir / "missing" / "x.txt").string().c_str());
        EXPECT_TRUE(stream.fail());
        // No clear() comes between the two opens, so open itself has to drop the failbit.
        stream.open(good.string().c_str());
        EXPECT_TRUE(stream.good());
        stream << "recovered";
    }
    EXPECT_EQ(read_file(good), "recovered");
}

TEST_F(LchipDumpStreamTest, EmptyAndNullPathsFail) {
    lchip_std::dunmere_fstream bidirectional;
    bidirectional.open(std::string());
    EXPECT_TRUE(bidirectional.fail());
    lchip_std::dunmere_ofstream output;
    output.open(nullptr);
    EXPECT_TRUE(output.fail());
    // The stream has already failed on the null path, so this also shows that an empty path does
    // not clear that state.
    output.open("");
    EXPECT_TRUE(output.fail());
}

TEST_F(LchipDumpStreamTest, BidirectionalStreamIsOpenedForOutputOnly) {
    const fs::path path = m_dir / "existing.txt";
    write_file(path, "old content");
    {
        lchip_std::dunmere_fstream stream;
        stream.open(path.string());
        ASSERT_TRUE(stream.good());
        std::string word;
        // The failed extraction sets failbit and leaves word empty; nothing is written, so the
        // file's final content comes from the open alone.
        stream >> word;  // no input on an output-only stream
        EXPECT_TRUE(word.empty());
        EXPECT_TRUE(stream.fail());
    }
    EXPECT_EQ(read_file(path), "");  // truncated by the open
}

}  // namespace
