#pragma once
// The names of a folder's files that match a pattern, read once and held compactly: a folder may
// hold a million samples, and each name costs its bytes and an offset, not an object of its own.
#include <QAbstractListModel>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// The names, sorted as the file list shows them: by the name in lower case, code unit by code unit,
// names that differ only in case by their case, upper first.
class FolderListing {
public:
    int size() const { return static_cast<int>(ends_.size()); }
    bool empty() const { return ends_.empty(); }
    // The bytes of name `i` as the file system holds them.
    std::string bytes(int i) const;
    // The name as the program carries it (file_names.h) and as the list shows it.
    QString name(int i) const;
    QString shown(int i) const;

    // The regular files of `folder` (links to regular files too) that are not hidden and whose
    // names match one of the wildcard patterns separated by semicolons ("*.wav;*.aif"), regardless
    // of case. A folder that cannot be read lists nothing.
    static FolderListing read(const QString& folder, const QString& pattern);

private:
    std::string names_;                // every name's bytes, one after another
    std::vector<std::uint32_t> ends_;  // where each name ends in names_
};

// The file list's rows: one per name of a listing, shown with replacement marks where a name is not
// UTF-8.
class FolderModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setListing(FolderListing listing);
    const FolderListing& listing() const { return listing_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    FolderListing listing_;
};

}  // namespace ui
