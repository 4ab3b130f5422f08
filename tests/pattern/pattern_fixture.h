#pragma once
// The whole program offscreen (see the app tests' fixture), with the pattern dialogs answered by
// the test, and helpers to write pattern files.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "../app/program_fixture.h"
#include "pattern/pattern_file.h"
#include "pattern/window_pattern.h"

struct PatternFixture : ProgramFixture {
    QTemporaryDir files;
    QTemporaryDir state;  // the program's state folder
    // What the dialogs answer, and how often they were asked.
    QString openAnswer, saveAnswer, exportAnswer;
    std::optional<int> loopsAnswer = 1;
    int saveAsked = 0;

    void startPatternProgram() {
        pattern::PatternActions::Dialogs dialogs;
        dialogs.openPattern = [this](const QString&) { return openAnswer; };
        dialogs.savePattern = [this](const QString&) {
            ++saveAsked;
            return saveAnswer;
        };
        dialogs.exportLoops = [this] { return loopsAnswer; };
        dialogs.exportFile = [this](const QString&) { return exportAnswer; };
        app::Program::Options options{[this] { ++splashShown; }, folder.path(), std::move(dialogs), sound.opener(),
                                      messages.handlers()};
        options.stateFolder = state.path();
        program = std::make_unique<app::Program>(std::move(options));
        program->Form_Load();
    }

    QString path(const QString& name) const { return files.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path(name);
    }

    static QByteArray readAll(const QString& file) {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    // The folder's entries other than the named ones: leftovers of a failed write.
    QStringList strayFiles(const QStringList& expected) const {
        QStringList out;
        for (const QString& e : QDir(files.path()).entryList(QDir::Files | QDir::Hidden))
            if (!expected.contains(e)) out.append(e);
        return out;
    }

    pattern::Pattern windowState() { return pattern::readWindow(window()); }
};
