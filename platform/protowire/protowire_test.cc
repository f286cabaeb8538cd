// The generic runtime on a small schema of its own, one that contains itself
// so that nesting limits can be reached. The admin protocol's own vectors are
// in ombrix/pellucorpb.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/protowire/codec.h"
#include "platform/protowire/json_form.h"
#include "platform/protowire/message.h"
#include "platform/protowire/registry.h"
#include "platform/protowire/text.h"

namespace platform::protowire {
namespace {

// Only 0 and 1 are listed; the tests also store -3 and 9 to check that unlisted numbers stay set
// values.
enum class Color : std::int32_t { RED = 0, BLUE = 1 };

std::span<const std::uint8_t> NoFile() { return {}; }

constexpr EnumValue kColorValues[] = {{0, "RED"}, {1, "BLUE"}};
constexpr int kColorPath[] = {0, 0};
// constinit needs the constexpr constructor; its lookup tables stay empty until SetUpTestSuite
// runs BuildTables.
constinit EnumType color_type("Color", kColorValues, kColorPath, &NoFile);

// Found by argument-dependent lookup from EnumTypeThunk, which is how the color row reaches
// color_type.
const EnumType& EnumTypeOf(Color) { return color_type; }

// Contains itself through both child and kids, so the nesting limits can be reached with one type.
class Tree final : public MessageBase<Tree> {
 public:
  static const MessageInfo& MessageType();
  std::optional<std::string> name;  // required
  std::unique_ptr<Tree> child;
  std::vector<Tree> kids;
  std::optional<Color> color;
  std::optional<bool> flag;
  std::vector<std::string> tags;
};

// Rows are listed by ascending number, as MessageInfo requires; the expected text forms and the
// required-field path below follow this order.
constexpr FieldInfo kTreeFields[] = {
    RequiredField<&Tree::name>(1, "name"),
    OptionalField<&Tree::child>(2, "child"),
    RepeatedField<&Tree::kids>(3, "kids"),
    OptionalField<&Tree::color>(4, "color"),
    OptionalField<&Tree::flag>(5, "flag"),
    RepeatedField<&Tree::tags>(6, "tags"),
};
constexpr int kTreePath[] = {0};
constexpr MessageInfo kTreeInfo{"Tree", kTreeFields, kTreePath, &NoFile};
const MessageInfo& Tree::MessageType() { return kTreeInfo; }

class ProtowireTest : public testing::Test {
 protected:
  // Builds color_type once for the whole suite, into a local registry so the process-wide journal
  // is untouched; without it, color would print as a number instead of BLUE.
  static void SetUpTestSuite() {
    static Registry registry;
    color_type.BuildTables(registry);
  }
};

std::vector<std::uint8_t> Bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// A chain of `depth` records below the root, each named "a".
std::string Chain(int depth) {
  // The innermost record: only its name.
  std::string bytes = "\x0a\x01" "a";
  for (int i = 0; i < depth; ++i) {
    // Each outer record starts with the same name bytes and the child key, followed by the inner
    // length as a varint.
    std::string outer = "\x0a\x01" "a\x12";
    // Lengths stay below 2^14 here: at most two varint bytes.
    const std::size_t n = bytes.size();
    if (n < 0x80) {
      outer += static_cast<char>(n);
    } else {
      // Two-byte varint: the low seven bits with the high bit set, then the remaining bits; n =
      // 200 gives 0xC8 then 0x01.
      outer += static_cast<char>(0x80 | (n & 0x7F));
      outer += static_cast<char>(n >> 7);
    }
    // The inner bytes follow their header, so depth wraps give depth + 1 records in all.
    bytes = outer + bytes;
  }
  return bytes;
}

// The in-memory counterpart of Chain: depth children below the root, each named so the
// required-field check passes.
Tree DeepTree(int depth) {
  Tree root;
  root.name = "a";
  Tree* t = &root;
  for (int i = 0; i < depth; ++i) {
    t->child = std::make_unique<Tree>();
    t = t->child.get();
    t->name = "a";
  }
  return root;
}

TEST_F(ProtowireTest, RoundTripOfEveryKind) {
  Tree t;
  t.name = "n";
  // -3 is not a listed Color; the text form must print it as -3 and the round trip must keep it.
  t.color = static_cast<Color>(-3);
  t.flag = false;
  t.tags = {"x", ""};
  t.kids.emplace_back().name = "k1";
  t.kids.emplace_back().name = "k2";
  t.child = std::make_unique<Tree>();
  // An empty string still counts as set, so the required check passes and it prints as name:"".
  t.child->name = "";
  t.child->color = Color::BLUE;
  auto bytes = Marshal(t);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().Text();
  Tree back;
  // Unmarshal returns an error value that is false on success.
  ASSERT_FALSE(Unmarshal(*bytes, back));
  EXPECT_EQ(back.String(), t.String());
  EXPECT_EQ(t.String(),
            "name:\"n\" child:<name:\"\" color:BLUE > kids:<name:\"k1\" > "
            "kids:<name:\"k2\" > color:-3 flag:false tags:\"x\" tags:\"\" ");
  auto again = Marshal(back);
  ASSERT_TRUE(again.has_value());
  // Re-encoding the decoded copy must give the same bytes, not just the same text.
  EXPECT_EQ(*again, *bytes);
}

TEST_F(ProtowireTest, ResetClearsEveryKind) {
  Tree t;
  t.name = "n";
  t.color = Color::BLUE;
  t.flag = true;
  t.tags = {"x"};
  t.kids.emplace_back();
  t.child = std::make_unique<Tree>();
  *t.mutable_unknown_fields() = "\x38\x01";
  // Reset must also drop the held bytes, which the unknown_fields() check below confirms.
  t.Reset();
  EXPECT_EQ(t.String(), "");
  EXPECT_FALSE(t.name || t.color || t.flag || t.child);
  EXPECT_TRUE(t.kids.empty() && t.tags.empty() && t.unknown_fields().empty());
}

TEST_F(ProtowireTest, GetGivesDefaultsForAbsentMessagesAndFields) {
  const Tree* none = nullptr;
  EXPECT_EQ(Get<&Tree::name>(none), "");
  // An absent message yields each kind's default; RED is the enum's 0.
  EXPECT_EQ(Get<&Tree::color>(none), Color::RED);
  EXPECT_FALSE(Get<&Tree::flag>(none));
  EXPECT_EQ(Get<&Tree::child>(none), nullptr);
  EXPECT_TRUE(Get<&Tree::kids>(none).empty());
  Tree t;
  t.flag = true;
  t.color = static_cast<Color>(9);
  EXPECT_TRUE(Get<&Tree::flag>(&t));
  // Get returns the stored number even when the enum does not list it.
  EXPECT_EQ(Get<&Tree::color>(&t), static_cast<Color>(9));
  EXPECT_EQ(Get<&Tree::name>(&t), "");
}

TEST_F(ProtowireTest, NestingIsBounded) {
  Tree t;
  // kMaxDepth nested records decode, and one more fails with the depth error; Marshal and the JSON
  // form are then held to the same limit.
  EXPECT_FALSE(Unmarshal(Bytes(Chain(kMaxDepth)), t));
  Error err = Unmarshal(Bytes(Chain(kMaxDepth + 1)), t);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "proto: exceeded maximum nesting depth");

  EXPECT_TRUE(Marshal(DeepTree(kMaxDepth)).has_value());
  auto too_deep = Marshal(DeepTree(kMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().Text(), "proto: exceeded maximum nesting depth");

  const Tree deepest = DeepTree(kMaxDepth);
  const Tree deeper = DeepTree(kMaxDepth + 1);
  EXPECT_TRUE(MarshalJSONIndent(&deepest, " ").has_value());
  EXPECT_FALSE(MarshalJSONIndent(&deeper, " ").has_value());

  EXPECT_EQ(deepest.String().find("..."), std::string::npos);
  std::string text = deeper.String();
  // The text form does not fail past the limit; it cuts the too-deep child to <...>.
  EXPECT_NE(text.find("child:<...> "), std::string::npos);
}

TEST_F(ProtowireTest, RequiredFieldPathForEncoding) {
  Tree t;
  t.name = "root";
  t.kids.emplace_back().name = "ok";
  // This top-level kid is never reported, because the unnamed kid under child is found first.
  t.kids.emplace_back();  // no name
  t.child = std::make_unique<Tree>();
  t.child->name = "c";
  t.child->kids.emplace_back();
  auto bytes = Marshal(t);
  ASSERT_FALSE(bytes.has_value());
  // Field-number order, depth first: child (2) comes before kids (3).
  EXPECT_EQ(bytes.error().Text(),
            "proto: required field \"child.kids.name\" not set");
}

TEST_F(ProtowireTest, SetAsideFieldsKeepAnyNumber) {
  // Field 0, field 2^40 and a listed field with the wrong wire type.
  const std::string in =
      std::string("\x0a\x01" "a" "\x00\x05", 5) +
      "\x80\x80\x80\x80\x80\x80\x02\x07" "\x0d\x01\x02\x03\x04";
  Tree t;
  ASSERT_FALSE(Unmarshal(Bytes(in), t));
  // Set-aside fields print after the known ones, under their own numbers, including listed field 1
  // with the wrong wire type, and they encode back byte for byte.
  EXPECT_EQ(t.String(), "name:\"a\" 0:5 1099511627776:7 1:67305985 ");
  auto out = Marshal(t);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, Bytes(in));
}

TEST_F(ProtowireTest, HeldBytesThatDoNotFormFieldsEndTheListing) {
  Tree t;
  *t.mutable_unknown_fields() = std::string("\x08\x01\x12\x05" "ab", 6);
  // Listing stops at the first held bytes that do not form a whole field, so only the complete
  // first field is printed.
  EXPECT_EQ(t.String(), "1:1 ");
  *t.mutable_unknown_fields() = std::string("\x1b\x08\x01", 3);  // open group
  // An unclosed group still prints what was read inside it.
  EXPECT_EQ(t.String(), "3:<1:1 > ");
  EXPECT_EQ(String(nullptr), "<nil>");
}

TEST_F(ProtowireTest, JSONFormOfAGenericMessage) {
  Tree t;
  t.color = Color::BLUE;
  t.tags = {"a"};
  t.kids.emplace_back();
  *t.mutable_unknown_fields() = "\x38\x01";
  auto json = MarshalJSONIndent(&t, "  ");
  ASSERT_TRUE(json.has_value());
  // Unset fields and held bytes are left out of the JSON; the enum appears as its number and the
  // empty kid as {}.
  EXPECT_EQ(*json,
            "{\n  \"kids\": [\n    {}\n  ],\n  \"color\": 1,\n"
            "  \"tags\": [\n    \"a\"\n  ]\n}");
  EXPECT_EQ(MarshalJSONIndent(nullptr, "  ").value(), "null");
}

TEST_F(ProtowireTest, EnumTablesAreBuiltOnce) {
  constexpr EnumValue kValues[] = {{2, "TWO"}, {-1, "MINUS_ONE"}};
  constexpr int kPath[] = {3, 1};
  EnumType e("Local_Enum", kValues, kPath, &NoFile);
  // Nothing is found until BuildTables runs, so String falls back to decimal.
  EXPECT_EQ(e.Name(2), std::nullopt);  // not built yet
  EXPECT_EQ(e.String(2), "2");
  Registry registry;
  e.BuildTables(registry);
  // The journal must show the name table built before the number table.
  EXPECT_EQ(registry.Journal(),
            (std::vector<StartupEvent>{
                {StartupStep::kNameTable, "Local_Enum"},
                {StartupStep::kNumberTable, "Local_Enum"}}));
  EXPECT_EQ(e.String(2), "TWO");
  EXPECT_EQ(e.String(-1), "MINUS_ONE");
  // 0 is not listed in this enum, so it stays decimal.
  EXPECT_EQ(e.String(0), "0");
  EXPECT_EQ(e.Number("MINUS_ONE"), -1);
  EXPECT_EQ(e.Number("THREE"), std::nullopt);
  EXPECT_EQ(e.Descriptor().path, (std::vector<int>{3, 1}));
}

TEST(RegistryTest, NamesAreRegisteredOnce) {
  Registry registry;
  // The first registration wins: a repeated name, or the same table under a second name, is
  // refused.
  EXPECT_TRUE(registry.RegisterMessage("t.Tree", Tree::MessageType()));
  EXPECT_FALSE(registry.RegisterMessage("t.Tree", Tree::MessageType()));
  EXPECT_FALSE(registry.RegisterMessage("t.Other", Tree::MessageType()));
  EXPECT_TRUE(registry.RegisterEnum("t.Color", color_type));
  EXPECT_FALSE(registry.RegisterEnum("t.Color", color_type));
  const std::uint8_t bytes[] = {1, 2};
  EXPECT_TRUE(registry.RegisterFile("t.proto", bytes));
  // The refused file leaves the first bytes in place, as the size check below shows.
  EXPECT_FALSE(registry.RegisterFile("t.proto", {}));
  EXPECT_EQ(registry.MessageNames(), std::vector<std::string>{"t.Tree"});
  EXPECT_EQ(registry.MessageName(Tree::MessageType()), "t.Tree");
  EXPECT_EQ(registry.FindFile("t.proto")->size(), 2u);
  EXPECT_EQ(registry.FindFile("u.proto"), std::nullopt);
  // The process-wide registry knows nothing of this schema.
  EXPECT_EQ(MessageName(Tree()), "");
}

}  // namespace
}  // namespace platform::protowire
