/*
 * Converts a pattern to JSON text and back, and reads and writes the file that holds it. Reading
 * narrows step by step: readPatternFile checks the file, fromJson the syntax, format and version,
 * and readPattern with its helpers each value's type and range. The helpers throw Invalid at the
 * first fault and fromJson turns it into the result's problem text, so a caller gets a complete
 * pattern or a reason. toJson and the readers share key names and spellings, which must change
 * together.
 */
#include "pattern_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

#include "atomic_file.h"

namespace pattern {
namespace {

// These words are the ones readPattern compares "pan_mode" with.
const char* panModeName(PanMode mode) {
    switch (mode) {
        case PanMode::Random: return "random";
        case PanMode::Normal: return "normal";
        case PanMode::None: break;
    }
    return "none";
}

// One character per step, step 0 first: with only steps 0 and 4 active the text starts "x...x..."
// and the rest is dots.
QString stepsText(const std::array<bool, Steps>& steps) {
    QString text;
    for (bool on : steps) text += on ? QLatin1Char('x') : QLatin1Char('.');
    return text;
}

// The shape shared by a channel's samples and the list of names; readList is its counterpart.
QJsonObject listObject(const QStringList& items, int selected) {
    return QJsonObject{{"samples", QJsonArray::fromStringList(items)}, {"selected", selected}};
}

// Thrown inside the reader with what is wrong; caught at its top.
struct Invalid {
    QString problem;
};

// Throwing lets the nested readers return plain values, with no error check after each call.
[[noreturn]] void invalid(const QString& problem) { throw Invalid{problem}; }

// Only an absent key counts as missing. An explicit null passes here and is refused by the
// caller's own type check.
QJsonValue field(const QJsonObject& object, const char* key, const QString& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) invalid(QStringLiteral("%1\"%2\" is missing").arg(where, QLatin1String(key)));
    return value;
}

// JSON numbers arrive as doubles, so 100.0 is accepted and 99.5 refused. Both bounds are
// inclusive.
int integerIn(const QJsonObject& object, const char* key, int low, int high, const QString& where) {
    const QJsonValue value = field(object, key, where);
    const double d = value.toDouble(std::nan(""));
    if (!value.isDouble() || d != std::floor(d))
        invalid(QStringLiteral("%1\"%2\" is not a whole number").arg(where, QLatin1String(key)));
    // Must come before the cast: 1e300 is a whole number, but converting a double beyond int's
    // range is undefined behaviour.
    if (d < low || d > high)
        invalid(
            QStringLiteral("%1\"%2\" is %3, outside %4..%5").arg(where, QLatin1String(key)).arg(d).arg(low).arg(high));
    return static_cast<int>(d);
}

// Absent means false, but a key that is present must hold a real boolean: 1 or null is refused.
bool optionalFlag(const QJsonObject& object, const char* key, const QString& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined()) return false;
    if (!value.isBool()) invalid(QStringLiteral("%1\"%2\" must be true or false").arg(where, QLatin1String(key)));
    return value.toBool();
}

// A list's items and its selection; every item a bare name.
void readList(const QJsonObject& object, const QString& where, QStringList& items, int& selected) {
    const QJsonValue samples = field(object, "samples", where);
    if (!samples.isArray()) invalid(QStringLiteral("%1\"samples\" is not a list of names").arg(where));
    items.clear();
    for (const QJsonValue& item : samples.toArray()) {
        if (!item.isString()) invalid(QStringLiteral("%1\"samples\" holds something that is not a name").arg(where));
        const QString name = item.toString();
        // A name such as "../kick.wav" is refused for its slash, so a sample entry cannot lead out
        // of the folder by a path of that kind.
        if (!isBareName(name))
            invalid(
                QStringLiteral("%1sample name \"%2\" is not a bare file name of the Sound folder").arg(where, name));
        items.append(name);
    }
    // Read after the items because they set the upper bound: three items allow -1..2, and an empty
    // list allows only -1, no selection.
    selected = integerIn(object, "selected", -1, static_cast<int>(items.size()) - 1, where);
}

// row counts from 0 and picks the channel index; messages count from 1, so a fault in row 0 is
// reported as "row 1: ".
Channel readChannel(const QJsonValue& value, int row) {
    const QString where = QStringLiteral("row %1: ").arg(row + 1);
    if (!value.isObject()) invalid(where + QStringLiteral("it is not a channel"));
    const QJsonObject object = value.toObject();
    Channel c;
    c.index = ChannelIndices[static_cast<std::size_t>(row)];
    const int index = integerIn(object, "channel", 0, 11, where);
    // The index in the file is only a check on the order. A row keeps the index of its place, so
    // swapped rows are refused, not rearranged.
    if (index != c.index) invalid(where + QStringLiteral("it is channel %1, not channel %2").arg(index).arg(c.index));
    readList(object, where, c.samples, c.selected);
    c.volume = integerIn(object, "volume", LevelMin, LevelMax, where);
    c.pan = integerIn(object, "pan", LevelMin, LevelMax, where);
    const QJsonValue steps = field(object, "steps", where);
    const QString text = steps.toString();
    // The right length alone is not enough: 31 valid characters and one 'X' have size 32 but count
    // 31. Together the tests leave only 'x' and '.', so the loop below can take anything but 'x'
    // as off.
    if (!steps.isString() || text.size() != Steps ||
        text.count(QLatin1Char('x')) + text.count(QLatin1Char('.')) != Steps)
        invalid(where + QStringLiteral("\"steps\" must be 32 characters, 'x' for an active step and '.' for another"));
    for (int k = 0; k < Steps; ++k) c.steps[static_cast<std::size_t>(k)] = text[k] == QLatin1Char('x');
    // Optional: a file without them (an older one) plays every row.
    c.muted = optionalFlag(object, "mute", where);
    c.solo = optionalFlag(object, "solo", where);
    return c;
}

// Fills a default Pattern that is returned only if every check passes; a throw on the way discards
// it.
Pattern readPattern(const QJsonObject& root) {
    const QString top;
    Pattern p;
    p.tempo = integerIn(root, "tempo", TempoFastest, TempoSlowest, top);
    p.master = integerIn(root, "master", LevelMin, LevelMax, top);
    // A value that is not a string becomes empty text here, matches no mode and ends in the
    // refusal.
    const QString mode = field(root, "pan_mode", top).toString();
    if (mode == QLatin1String("none")) p.panMode = PanMode::None;
    else if (mode == QLatin1String("random")) p.panMode = PanMode::Random;
    else if (mode == QLatin1String("normal")) p.panMode = PanMode::Normal;
    else invalid(QStringLiteral("\"pan_mode\" must be \"none\", \"random\" or \"normal\""));

    const QJsonValue channels = field(root, "channels", top);
    // The exact count is checked first because the loop below indexes p.channels by row without a
    // bounds check.
    if (!channels.isArray() || channels.toArray().size() != static_cast<qsizetype>(p.channels.size()))
        invalid(QStringLiteral("\"channels\" must list the 8 channels, top row first"));
    const QJsonArray rows = channels.toArray();
    for (int r = 0; r < rows.size(); ++r) p.channels[static_cast<std::size_t>(r)] = readChannel(rows[r], r);

    const QJsonValue names = field(root, "names", top);
    if (!names.isObject()) invalid(QStringLiteral("\"names\" is not a list"));
    readList(names.toObject(), QStringLiteral("names: "), p.names, p.namesSelected);
    return p;
}

}  // namespace

// Used on each name read from a pattern file. "." and ".." are folders, and a zero character would
// end the name early in system calls that take C strings.
bool isBareName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// QJsonObject keeps its keys sorted, so the order of the inserts does not affect the text and
// equal patterns give equal bytes.
QByteArray toJson(const Pattern& p) {
    QJsonArray channels;
    for (const Channel& c : p.channels) {
        QJsonObject object = listObject(c.samples, c.selected);
        object.insert("channel", c.index);
        object.insert("volume", c.volume);
        object.insert("pan", c.pan);
        object.insert("steps", stepsText(c.steps));
        // Written only when set, so that a pattern without muted or soloed rows reads as before.
        if (c.muted) object.insert("mute", true);
        if (c.solo) object.insert("solo", true);
        channels.append(object);
    }
    const QJsonObject root{
        {"format", QLatin1String(FormatName)},
        {"version", FormatVersion},
        {"tempo", p.tempo},
        {"master", p.master},
        {"pan_mode", QLatin1String(panModeName(p.panMode))},
        {"channels", channels},
        {"names", listObject(p.names, p.namesSelected)},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The checks run from general to specific: syntax, format, version, contents. Another program's
// JSON is thus called not a pattern instead of being faulted for a missing key.
ReadResult fromJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        // An error at the very end of the text means the document stops before it is complete.
        if (error.offset >= bytes.trimmed().size())
            return {std::nullopt, QStringLiteral("the file is truncated: it ends in the middle of the pattern")};
        return {std::nullopt,
                QStringLiteral("the file is damaged: %1 at byte %2").arg(error.errorString()).arg(error.offset)};
    }
    // For a document that is an array, object() gives an empty object, so taking the root before
    // the isObject test does no harm.
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value("format").toString() != QLatin1String(FormatName))
        return {std::nullopt, QStringLiteral("it is not a Quillora pattern")};
    const QJsonValue version = root.value("version");
    const double v = version.toDouble(std::nan(""));
    // Stops a missing, fractional or non-positive version; NaN stands in for anything that is not
    // a number.
    if (!version.isDouble() || v != std::floor(v) || v < 1)
        return {std::nullopt, QStringLiteral("its pattern version is not one this program knows")};
    // Any version from 1 to FormatVersion goes through the same reader, so keys added later have
    // to be optional there, as "mute" and "solo" are.
    if (v > FormatVersion)
        return {std::nullopt,
                QStringLiteral("it was saved by a newer Quillora (pattern version %1; this one reads version %2)")
                    .arg(v)
                    .arg(FormatVersion)};
    try {
        return {readPattern(root), QString()};
    } catch (const Invalid& bad) {
        return {std::nullopt, bad.problem};
    }
}

ReadResult readPatternFile(const QString& path) {
    // Only a regular file is read: a folder cannot be, and a pipe or a device would block or never end.
    const QFileInfo info(path);
    // A path that does not exist passes on purpose, so that the open below fails and supplies the
    // system's reason.
    if (info.exists() && !info.isFile()) return {std::nullopt, QStringLiteral("it is not a regular file")};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, QStringLiteral("it cannot be read (%1)").arg(file.errorString())};
    // Asked again of the file actually opened, since the path may have come to name something else
    // after the first check.
    if (file.isSequential()) return {std::nullopt, QStringLiteral("it is not a regular file")};
    if (file.size() > MaxFileBytes) return {std::nullopt, QStringLiteral("it is too large to be a pattern")};
    // Bounded, so a file that grows after the size check still cannot fill memory.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    // A failed read can leave part of the data; without this test it would be parsed and reported
    // as a truncated pattern.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, QStringLiteral("it cannot be read (%1)").arg(file.errorString())};
    if (bytes.trimmed().isEmpty()) return {std::nullopt, QStringLiteral("the file is empty")};
    return fromJson(bytes);
}

// Pairs the sample folder with the reason given when a write is refused because of it.
ProtectedFiles writeProtection(const QString& sampleFolder) {
    ProtectedFiles keep;
    keep.folder(sampleFolder,
                QStringLiteral("it is a file of the Sound folder %1").arg(QDir::toNativeSeparators(sampleFolder)));
    return keep;
}

// The whole text is built in memory before the writer is called. Returns the problem, or an empty
// string on success, which PatternActions::save relies on.
QString writePatternFile(const QString& path, const Pattern& p, const QString& sampleFolder) {
    return writeFileSafely(path, toJson(p), writeProtection(sampleFolder));
}

}  // namespace pattern
