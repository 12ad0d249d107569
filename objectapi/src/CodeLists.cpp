#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>

#include <string>

#include "tables/CodeTables.hpp"

namespace Orvane::Kinetrix::ModelQ {

namespace tables = ::modelq::tables;

namespace {

// Each constant of the header is the code of the row of the same name.
#define MODELQ_TIE_ROW(code, name, ...) static_assert(L::name == (code), "constant " #name " differs from its row");
#define MODELQ_TIE_LIST(Family)           \
  struct Tie##Family {                    \
    using L = Family;                     \
    MODELQ_CODES_##Family(MODELQ_TIE_ROW) \
  };
MODELQ_CODE_FAMILIES(MODELQ_TIE_LIST)
#undef MODELQ_TIE_LIST
#undef MODELQ_TIE_ROW

// Fills a list in table order. Each list is built by the initialisation of a
// function-local static, which the language makes thread-safe.
ByteCodeList Build(tables::CodeRows rows) {
    ByteCodeList list;
    for (const tables::CodeRow& row : rows) {
        list.Add(row.code, std::string(row.ja));
    }
    return list;
}

// The code that FindText looks up: the code itself, but for the command list.
template <class L>
std::uint8_t SearchCode(std::uint8_t code) {
    return code;
}

// A reply gives its request's text; the error reply keeps its own code.
template <>
std::uint8_t SearchCode<CommandCodeList>(std::uint8_t code) {
    return code == CommandCodeList::Error ? code : static_cast<std::uint8_t>(code & CommandCodeList::RequestMask);
}

}  // namespace

// The static members of every list forward to its one ByteCodeList.
#define MODELQ_DEFINE_LIST(Family)                                                                      \
  const ByteCodeList& Family::List() {                                                                  \
    static const ByteCodeList list = Build(tables::Family);                                             \
    return list;                                                                                        \
  }                                                                                                     \
  std::int32_t Family::Count() { return List().Count(); }                                               \
  std::uint8_t Family::FindCode(const std::string& text) { return List().FindCode(text); }              \
  std::string Family::FindText(std::uint8_t code) { return List().FindText(SearchCode<Family>(code)); } \
  const std::vector<std::uint8_t>* Family::GetCodes() { return List().GetCodes(); }                     \
  const std::vector<std::string>* Family::GetTexts() { return List().GetTexts(); }
MODELQ_CODE_FAMILIES(MODELQ_DEFINE_LIST)
#undef MODELQ_DEFINE_LIST

std::uint8_t CommandCodeList::ToReply(std::uint8_t request) noexcept {
    return static_cast<std::uint8_t>(request | ReplyMask);
}

std::uint8_t CommandCodeList::ToRequest(std::uint8_t reply) noexcept {
    return static_cast<std::uint8_t>(reply & RequestMask);
}

std::int32_t SystemClockCodeList::ToHz(std::uint8_t code) noexcept {
    switch (code) {
    case F64_0000MHz: return 640000;
    case F58_9824MHz: return 589824;
    default: return 0;
    }
}

double SystemClockCodeList::ToMHz(std::uint8_t code) noexcept {
    switch (code) {
    case F64_0000MHz: return 64.0;
    case F58_9824MHz: return 58.9824;
    default: return 0.0;
    }
}

}  // namespace Orvane::Kinetrix::ModelQ
