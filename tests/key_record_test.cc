/*
 * Checks the byte encoding of key records in three ways: against hand-written hex, by letting
 * protoc decode the bytes, and by comparing them with what protoc encodes from the schema. One
 * table of edge cases feeds the first two checks, while the third uses only named key types. The
 * protoc tests are skipped where the tool is not installed.
 */
#include "util/key_record.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/command.h"
#include "tests/support/temp_dir.h"

namespace keygen {
namespace {

using testing::Hex;
using testing::Bytes;
using testing::ReadFile;
using testing::RunCommand;
using testing::TempDir;
using testing::ToolAvailable;
using testing::WriteFile;

struct RecordCase {
  const char* name;
  std::int32_t type;
  int data_size;          // -1: Data absent
  std::string head_hex;   // expected bytes before the data
  std::string decoded;    // protoc --decode_raw of the record
};

// Cycles through the lower-case letters, which need no escaping when the data is put between
// quotes in protoc's text format. A size of 0 gives an empty vector.
std::vector<std::uint8_t> Payload(int n) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>('a' + i % 26));
  return v;
}

// Must produce the same letters as Payload(n), in the form protoc prints for field 2.
std::string RawData(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return "2: \"" + s + "\"\n";
}

// Negative types are sign-extended to 64 bits before encoding: -1 has 64 one bits, which fill nine
// groups of seven and leave one bit, hence nine ff bytes and a final 01. A length of 128 becomes
// 80 01, the low seven bits first with the continuation bit set.
const RecordCase kCases[] = {
    {"zero type is still written", 0, -1, "0800", "1: 0\n"},
    {"present but empty data", 0, 0, "08001200", "1: 0\n2: \"\"\n"},
    {"type outside the enumeration", 3, -1, "0803", "1: 3\n"},
    {"negative type takes ten bytes", -1, -1, "08ffffffffffffffffff01",
     "1: 18446744073709551615\n"},
    {"most negative type", INT_MIN, -1, "0880808080f8ffffffff01", "1: 18446744071562067968\n"},
    {"largest type", INT_MAX, -1, "08ffffffff07", "1: 2147483647\n"},
    {"127 bytes of data: one-byte length", 1, 127, "0801127f", "1: 1\n" + RawData(127)},
    {"128 bytes of data: two-byte length", 2, 128, "08021280" "01", "1: 2\n" + RawData(128)},
};

TEST(KeyRecordTest, EncodesEachCaseExactly) {
  for (const RecordCase& c : kCases) {
    const std::vector<std::uint8_t> data = Payload(c.data_size < 0 ? 0 : c.data_size);
    PrivateKey record;
    record.Type = c.type;
    // Data stays unset for -1, but a size of 0 assigns an empty span, which counts as present and
    // is written as 12 00. The span does not own its bytes, so `data` has to outlive the record.
    if (c.data_size >= 0) record.Data = std::span<const std::uint8_t>(data);
    Result<std::vector<std::uint8_t>> first = EncodeRecord(record);
    // Encoding the same record twice must give identical bytes.
    Result<std::vector<std::uint8_t>> second = EncodeRecord(record);
    ASSERT_TRUE(first.ok()) << c.name;
    EXPECT_FALSE(first.error().failed()) << c.name;
    EXPECT_EQ(Hex(Bytes(first.value())), c.head_hex + Hex(Bytes(data))) << c.name;
    EXPECT_EQ(EncodedSize(record), first->size()) << c.name;
    EXPECT_EQ(first.value(), second.value()) << c.name;
  }
}

TEST(KeyRecordTest, ProtocDecodesEachCaseToTheSameFields) {
  if (!ToolAvailable("protoc")) GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
  TempDir dir;
  for (const RecordCase& c : kCases) {
    const std::vector<std::uint8_t> data = Payload(c.data_size < 0 ? 0 : c.data_size);
    PrivateKey record;
    record.Type = c.type;
    if (c.data_size >= 0) record.Data = std::span<const std::uint8_t>(data);
    WriteFile(dir.File("record.bin"), Bytes(EncodeRecord(record).value()));
    auto raw = RunCommand("protoc --decode_raw < " + dir.File("record.bin"));
    EXPECT_EQ(raw.status, 0) << c.name;
    EXPECT_EQ(raw.out, c.decoded) << c.name;
  }
}

TEST(KeyRecordTest, ValidRecordsEqualWhatProtocEncodesFromTheSchema) {
  if (!ToolAvailable("protoc")) GTEST_SKIP() << "protoc (protobuf-compiler) is not installed";
  TempDir dir;
  const std::string proto = std::string(KEYGEN_SOURCE_DIR) + "/util";
  struct Case {
    std::int32_t type;
    const char* text_type;
    int size;
  };
  // The sizes cover empty data, which is still written because the field is present, and lengths
  // that need a two-byte varint, such as 300.
  for (const Case& c : {Case{RSA, "RSA", 0}, Case{Ed25519, "Ed25519", 300},
                        Case{Secp256k1, "Secp256k1", 2352}}) {
    const std::vector<std::uint8_t> data = Payload(c.size);
    PrivateKey record;
    record.Type = c.type;
    record.Data = std::span<const std::uint8_t>(data);
    std::string text = std::string("Type: ") + c.text_type + "\nData: \"" +
                       Bytes(data) + "\"\n";
    WriteFile(dir.File("record.txt"), text);
    RunCommand("protoc --proto_path=" + proto + " --encode=crypto.pb.PrivateKey crypto.proto < " +
               dir.File("record.txt") + " > " + dir.File("expected.bin"));
    EXPECT_EQ(Hex(Bytes(EncodeRecord(record).value())), Hex(ReadFile(dir.File("expected.bin"))))
        << c.text_type;
  }
}

// A varint holds seven bits per byte, with at least one byte for zero. 16383 is 2^14 - 1 and fits
// in two bytes, 16384 needs a third, and a value with bit 63 set needs ten.
TEST(KeyRecordTest, VarintSizesStepEverySevenBits) {
  const std::pair<std::uint64_t, std::size_t> cases[] = {
      {0, 1}, {127, 1}, {128, 2}, {16383, 2}, {16384, 3}, {(1ull << 63) - 1, 9}, {1ull << 63, 10},
      {~0ull, 10}};
  for (auto [value, size] : cases) EXPECT_EQ(VarintSize(value), size) << value;
}

}  // namespace
}  // namespace keygen
