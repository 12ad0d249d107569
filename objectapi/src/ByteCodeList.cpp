#include <Orvane/Kinetrix/ModelQ/ByteCodeList.hpp>

#include <stdexcept>

namespace Orvane::Kinetrix::ModelQ {

ByteCodeList::ByteCodeList() : cnt(0) {}

std::int32_t ByteCodeList::Count() const noexcept { return cnt; }

void ByteCodeList::Add(std::uint8_t code, const std::string& text) {
    if (!codes) {
        codes.emplace();
        texts.emplace();
    }
    // Both sequences stay exactly cnt long; grow them together.
    codes->push_back(code);
    try {
        texts->push_back(text);
    } catch (...) {
        codes->pop_back();
        throw;
    }
    ++cnt;
}

std::uint8_t ByteCodeList::FindCode(const std::string& text) const {
    if (!texts) {
        throw std::invalid_argument("ByteCodeList::FindCode: the list has no entries");
    }
    for (std::size_t i = 0; i < texts->size(); ++i) {
        if ((*texts)[i] == text) {
            return (*codes)[i];
        }
    }
    throw std::out_of_range("ByteCodeList::FindCode: text not registered");
}

std::string ByteCodeList::FindText(std::uint8_t code) const {
    if (!codes) {
        throw std::invalid_argument("ByteCodeList::FindText: the list has no entries");
    }
    for (std::size_t i = 0; i < codes->size(); ++i) {
        if ((*codes)[i] == code) {
            return (*texts)[i];
        }
    }
    throw std::out_of_range("ByteCodeList::FindText: code not registered");
}

const std::vector<std::uint8_t>* ByteCodeList::GetCodes() const noexcept { return codes ? &*codes : nullptr; }

const std::vector<std::string>* ByteCodeList::GetTexts() const noexcept { return texts ? &*texts : nullptr; }

}  // namespace Orvane::Kinetrix::ModelQ
