#include "Orvane/Libraries/Standard/Logger.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "DateTimePattern.hpp"
#include "Orvane/Libraries/Standard/Exceptions.hpp"

namespace Orvane::Libraries::Standard {

namespace {

const char* const kNoTypeRegistered = "ログの種類が一つも登録されていません。";
const char* const kNegativeArgument = "指定した引数は、負の値で有効ではありません。";
const char* const kDefaultFormat = "HH:mm:ss.fff # <'type'> 'message'";

// Placed after every line by GetText.
#if defined(_WIN32)
const std::string_view kNewLine = "\r\n";
#else
const std::string_view kNewLine = "\n";
#endif

// Type lookups during one read: messages mostly share a few type names, so a
// short list of names seen so far spares the hash lookups.
class TypeLookup {
public:
    // find gives the registered type or throws KeyNotFoundException.
    template <typename FindFn>
    const LogType& Get(const std::string& name, FindFn find) {
        for (std::size_t i = 0; i < used; ++i)
            if (Same(seen[i].name, name)) return *seen[i].type;
        const LogType& type = find(name);
        if (used < kSlots) seen[used++] = Seen{name, &type};
        return type;
    }

private:
    // Names are short: comparing in place beats a library call per entry.
    static bool Same(std::string_view a, const std::string& b) noexcept {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    struct Seen {
        std::string_view name;
        const LogType* type;
    };
    static constexpr std::size_t kSlots = 8;
    Seen seen[kSlots]{};
    std::size_t used = 0;
};

std::string FormatLine(const detail::DateTimePattern& pattern, const LogMessage& m) {
    std::string line;
    pattern.Expand(m.CreateDateTime(), line);
    return detail::ReplaceAll(detail::ReplaceAll(line, "type", m.Type()), "message", m.Text());
}

}  // namespace

Logger::Logger()
    : typs(std::make_shared<LogTypeDictionary>()),
      mess(std::make_shared<LogMessageList>()),
      fmt(kDefaultFormat),
      rtt(true),
      capa(100) {}

std::shared_ptr<LogTypeDictionary> Logger::Types() const noexcept { return typs; }

void Logger::Types(std::shared_ptr<LogTypeDictionary> value) {
    if (!value) throw ArgumentException("value", "Value cannot be null.");
    typs = std::move(value);
}

std::shared_ptr<LogMessageList> Logger::Messages() const noexcept { return mess; }

void Logger::Messages(std::shared_ptr<LogMessageList> value) {
    if (!value) throw ArgumentException("value", "Value cannot be null.");
    mess = std::move(value);
}

const std::string& Logger::Format() const noexcept { return fmt; }
void Logger::Format(std::string value) { fmt = std::move(value); }
std::int32_t Logger::Capacity() const noexcept { return capa; }
void Logger::Capacity(std::int32_t value) noexcept { capa = value; }
bool Logger::IsRotate() const noexcept { return rtt; }
void Logger::IsRotate(bool value) noexcept { rtt = value; }

std::int32_t Logger::Count() const { return GetCount(); }
std::string Logger::Text() const { return GetText(); }

void Logger::Logging(const std::string& type, const std::string& text) {
    const std::int32_t types = typs->Count();
    if (types == 0) throw InvalidOperationException(kNoTypeRegistered);
    // In 64 bits, so that a large Capacity cannot overflow into a negative limit.
    const std::int64_t limit = static_cast<std::int64_t>(capa) * types;
    if (limit <= 0) return;  // no room at all: nothing to rotate out, the message is dropped
    LogMessageList& list = *mess;
    if (list.Count() < limit) {
        list.Append(std::make_shared<LogMessage>(type, text));
    } else if (rtt) {
        auto message = std::make_shared<LogMessage>(type, text);
        list.RemoveAt(0);
        list.Append(std::move(message));
    }
}

void Logger::Clear() noexcept { mess->Clear(); }

std::string Logger::GetLine(const std::string& format, const std::shared_ptr<LogMessage>& item) const {
    if (!item) throw ArgumentException("item", "Value cannot be null.");
    if (!typs->Item(item->Type())->Visible()) return std::string();
    return FormatLine(detail::DateTimePattern(format), *item);
}

std::string Logger::GetLine(const std::shared_ptr<LogMessage>& item) const { return GetLine(fmt, item); }
std::string Logger::GetLine(std::int32_t index) const { return GetLine(fmt, mess->Item(index)); }
std::string Logger::GetLine(const std::string& format, std::int32_t index) const {
    return GetLine(format, mess->Item(index));
}

std::optional<std::vector<std::string>> Logger::GetLines(const std::string& format, std::int32_t index,
                                                         std::int32_t count) const {
    const LogMessageList& list = *mess;
    const LogTypeDictionary& dict = *typs;
    auto find = [&dict](const std::string& name) -> const LogType& { return dict.Get(name); };
    TypeLookup lookup;

    // Every stored message's type is looked up, oldest first, so that an
    // unregistered one fails the read however old it is.
    // Messages are separate heap objects; fetching a few ahead keeps a long
    // store from waiting on memory at every step.
    constexpr std::size_t kAhead = 32;
    for (std::size_t i = 0; i < list.size; ++i) {
#if defined(__GNUC__)
        if (i + kAhead < list.size) __builtin_prefetch(list.At(i + kAhead).get());
#endif
        lookup.Get(list.At(i)->Type(), find);
    }

    // The shown lines are the last Capacity non-empty lines of visible
    // messages. Walking back from the newest finds them; a line is formatted
    // here only where the pattern might leave it empty.
    const detail::DateTimePattern pattern(format);
    const std::size_t wanted = capa > 0 ? static_cast<std::size_t>(capa) : 0;
    std::vector<std::size_t> shown;
    std::vector<std::string> formatted;
    for (std::size_t i = list.size; i-- > 0 && shown.size() < wanted;) {
        const LogMessage& m = *list.At(i);
        if (!lookup.Get(m.Type(), find).Visible()) continue;
        if (!pattern.NeverEmpty()) {
            std::string line = FormatLine(pattern, m);
            if (line.empty()) continue;
            formatted.push_back(std::move(line));
        }
        shown.push_back(i);
    }
    if (shown.empty()) return std::nullopt;
    if (index < 0) throw ArgumentOutOfRangeException("index", kNegativeArgument);
    if (count < 0) throw ArgumentOutOfRangeException("count", kNegativeArgument);
    const std::size_t total = shown.size();
    if (static_cast<std::size_t>(index) >= total) return std::nullopt;
    const std::size_t n = std::min(total - static_cast<std::size_t>(index), static_cast<std::size_t>(count));

    // shown runs newest first: shown line k (oldest first) is shown[total - 1 - k].
    std::vector<std::string> lines;
    lines.reserve(n);
    for (std::size_t k = static_cast<std::size_t>(index); k < static_cast<std::size_t>(index) + n; ++k) {
        const std::size_t back = total - 1 - k;
        if (pattern.NeverEmpty())
            lines.push_back(FormatLine(pattern, *list.At(shown[back])));
        else
            lines.push_back(std::move(formatted[back]));
    }
    return lines;
}

std::optional<std::vector<std::string>> Logger::GetLines() const { return GetLines(fmt, 0, mess->Count()); }
std::optional<std::vector<std::string>> Logger::GetLines(std::int32_t index, std::int32_t count) const {
    return GetLines(fmt, index, count);
}
std::optional<std::vector<std::string>> Logger::GetLines(const std::string& format) const {
    return GetLines(format, 0, mess->Count());
}

std::string Logger::GetText(const std::string& format, std::int32_t index, std::int32_t count) const {
    const auto lines = GetLines(format, index, count);
    std::string text;
    if (!lines) return text;
    const std::string_view separator = kNewLine;
    std::size_t length = 0;
    for (const std::string& line : *lines) length += line.size() + separator.size();
    text.reserve(length);
    for (const std::string& line : *lines) {
        text += line;
        text += separator;
    }
    return text;
}

std::string Logger::GetText() const { return GetText(fmt, 0, mess->Count()); }
std::string Logger::GetText(std::int32_t index, std::int32_t count) const { return GetText(fmt, index, count); }
std::string Logger::GetText(const std::string& format) const { return GetText(format, 0, mess->Count()); }

std::int32_t Logger::GetCount() const {
    // Newest first, looking up only the messages passed, until Capacity
    // visible ones are found. A Capacity of 0 or less shows nothing.
    if (capa <= 0) return 0;
    const LogMessageList& list = *mess;
    const LogTypeDictionary& dict = *typs;
    auto find = [&dict](const std::string& name) -> const LogType& { return dict.Get(name); };
    TypeLookup lookup;
    std::int32_t sum = 0;
    for (std::size_t i = list.size; i-- > 0;) {
        if (lookup.Get(list.At(i)->Type(), find).Visible()) ++sum;
        if (sum >= capa) break;
    }
    return sum;
}

}  // namespace Orvane::Libraries::Standard
