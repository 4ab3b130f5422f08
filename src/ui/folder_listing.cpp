#include "folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QRegularExpression>
#include <algorithm>
#include <numeric>
#include <utility>

#include "platform/file_names.h"

namespace ui {
namespace {

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// One wildcard pattern. Most are plain ("*.wav": stars, question marks and ASCII letters), and
// an ASCII name is matched against those directly; anything else goes through the toolkit's own
// wildcard matching on the name as shown, as the toolkit's folder listing matches.
class Wildcard {
public:
    explicit Wildcard(const QString& pattern)
        : regex_(QRegularExpression::wildcardToRegularExpression(pattern), QRegularExpression::CaseInsensitiveOption) {
        plain_ = std::all_of(pattern.begin(), pattern.end(), [](QChar c) {
            return c.unicode() < 0x80 && c != QLatin1Char('[') && c != QLatin1Char(']') && c != QLatin1Char('\\');
        });
        if (plain_) {
            for (const QChar c : pattern) lowered_ += lowerAscii(static_cast<char>(c.unicode()));
        }
    }

    bool matches(std::string_view name, bool ascii) const {
        if (plain_ && ascii) return globAscii(lowered_, name);
        return regex_.match(platform::displayFileName(platform::decodeFileName(std::string(name)))).hasMatch();
    }

private:
    // Stars and question marks against an ASCII name, ignoring case; the usual backtracking to the
    // last star keeps it linear enough for file names.
    static bool globAscii(std::string_view pattern, std::string_view name) {
        std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
        while (n < name.size()) {
            if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == lowerAscii(name[n]))) {
                ++p, ++n;
            } else if (p < pattern.size() && pattern[p] == '*') {
                star = p++;
                resume = n;
            } else if (star != std::string_view::npos) {
                p = star + 1;
                n = ++resume;
            } else {
                return false;
            }
        }
        while (p < pattern.size() && pattern[p] == '*') ++p;
        return p == pattern.size();
    }

    QRegularExpression regex_;
    bool plain_ = false;
    std::string lowered_;
};

bool isRegularFile(const std::string& folder, const dirent* entry) {
    if (entry->d_type == DT_REG) return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return false;
    struct stat info {};
    return ::stat((folder + '/' + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A name as the sort sees it: its UTF-16 code units in lower case. ASCII names (nearly all) are
// lowered byte by byte as they are compared; the others are lowered once beforehand.
struct SortKey {
    std::string_view bytes;
    const QString* lowered = nullptr;  // only for names that are not ASCII

    std::size_t length() const { return lowered ? static_cast<std::size_t>(lowered->size()) : bytes.size(); }
    char16_t unit(std::size_t i) const {
        return lowered ? (*lowered)[static_cast<qsizetype>(i)].unicode() : static_cast<char16_t>(lowerAscii(bytes[i]));
    }
};

int compareKeys(const SortKey& a, const SortKey& b) {
    if (!a.lowered && !b.lowered) {
        const std::size_t n = std::min(a.bytes.size(), b.bytes.size());
        for (std::size_t i = 0; i < n; ++i) {
            const char x = lowerAscii(a.bytes[i]), y = lowerAscii(b.bytes[i]);
            if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
        }
        return a.bytes.size() < b.bytes.size() ? -1 : a.bytes.size() > b.bytes.size() ? 1 : 0;
    }
    const std::size_t n = std::min(a.length(), b.length());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t x = a.unit(i), y = b.unit(i);
        if (x != y) return x < y ? -1 : 1;
    }
    return a.length() < b.length() ? -1 : a.length() > b.length() ? 1 : 0;
}

}  // namespace

std::string FolderListing::bytes(int i) const {
    const std::uint32_t start = i == 0 ? 0 : ends_[static_cast<std::size_t>(i - 1)];
    return names_.substr(start, ends_[static_cast<std::size_t>(i)] - start);
}

QString FolderListing::name(int i) const { return platform::decodeFileName(bytes(i)); }

QString FolderListing::shown(int i) const { return platform::displayFileName(name(i)); }

FolderListing FolderListing::read(const QString& folder, const QString& pattern) {
    FolderListing listing;
    std::vector<Wildcard> wildcards;
    for (const QString& part : pattern.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        wildcards.emplace_back(part.trimmed());
    const std::string path = platform::encodeFileName(folder);
    DIR* dir = folder.isEmpty() ? nullptr : ::opendir(path.c_str());
    if (!dir) return listing;

    // One pass over the folder: the matching names' bytes, one after another.
    std::string found;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // start and length in `found`
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name[0] == '.') continue;  // hidden, and the folder's own entries
        const bool ascii = isAscii(name);
        if (std::none_of(wildcards.begin(), wildcards.end(), [&](const Wildcard& w) { return w.matches(name, ascii); }))
            continue;
        if (!isRegularFile(path, entry)) continue;
        spans.emplace_back(static_cast<std::uint32_t>(found.size()), static_cast<std::uint32_t>(name.size()));
        found.append(name);
    }
    ::closedir(dir);

    // Sorted through an index, each name lowered once if it needs more than ASCII.
    std::vector<QString> lowered;
    std::vector<SortKey> keys(spans.size());
    std::vector<std::size_t> wide;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        keys[i].bytes = std::string_view(found).substr(spans[i].first, spans[i].second);
        if (!isAscii(keys[i].bytes)) wide.push_back(i);
    }
    lowered.reserve(wide.size());
    for (const std::size_t i : wide) {
        lowered.push_back(platform::displayFileName(platform::decodeFileName(std::string(keys[i].bytes))).toLower());
        keys[i].lowered = &lowered.back();
    }
    std::vector<std::uint32_t> order(spans.size());
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        if (const int c = compareKeys(keys[a], keys[b]); c != 0) return c < 0;
        // Names that differ only in case: by their own code units (upper case first), then bytes.
        const QString x = platform::displayFileName(platform::decodeFileName(std::string(keys[a].bytes)));
        const QString y = platform::displayFileName(platform::decodeFileName(std::string(keys[b].bytes)));
        if (const int c = x.compare(y); c != 0) return c < 0;
        return keys[a].bytes < keys[b].bytes;
    });

    listing.names_.reserve(found.size());
    listing.ends_.reserve(order.size());
    for (const std::uint32_t i : order) {
        listing.names_.append(keys[i].bytes);
        listing.ends_.push_back(static_cast<std::uint32_t>(listing.names_.size()));
    }
    return listing;
}

void FolderModel::setListing(FolderListing listing) {
    beginResetModel();
    listing_ = std::move(listing);
    endResetModel();
}

int FolderModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : listing_.size(); }

QVariant FolderModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= listing_.size()) return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return listing_.shown(index.row());
    return {};
}

}  // namespace ui
