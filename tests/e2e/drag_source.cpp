// A stand-in for a file manager in the end-to-end test: a small window at the place given that,
// when the left button is pressed on it, drags the files named on its command line (as file URLs,
// offering a copy) until the button is released, prints "copied" or "refused" and ends two
// seconds later: the window the files were dropped on asks for them only after the drop.
// Meanwhile it prints "dragging" as the drag begins and "takes copy" or "takes none" whenever the
// window under the pointer answers the offer otherwise than before, so that the test releases
// the button once the drop's target has answered.
//
//     drag_source X Y FILE...
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cstdio>

namespace {

class DragSource : public QWidget {
public:
    explicit DragSource(QList<QUrl> urls) : urls_(std::move(urls)) {
        setWindowTitle(QStringLiteral("drag source"));
        resize(120, 80);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setUrls(urls_);
        drag->setMimeData(mime);
        connect(drag, &QDrag::actionChanged, this, [](Qt::DropAction action) {
            std::printf("takes %s\n", action == Qt::CopyAction ? "copy" : "none");
            std::fflush(stdout);
        });
        std::printf("dragging\n");
        std::fflush(stdout);
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        std::printf("%s\n", done == Qt::CopyAction ? "copied" : "refused");
        std::fflush(stdout);
        QTimer::singleShot(2000, qApp, &QApplication::quit);
    }

private:
    QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() < 4) {
        std::fputs("usage: drag_source X Y FILE...\n", stderr);
        return 2;
    }
    QList<QUrl> urls;
    for (qsizetype i = 3; i < args.size(); ++i) urls.append(QUrl::fromLocalFile(args[i]));
    DragSource source(urls);
    source.move(args[1].toInt(), args[2].toInt());
    source.show();
    return QApplication::exec();
}
