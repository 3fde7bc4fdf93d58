// File, Open Recording on a file that is not a recording: one message box
// that says so, and no window. A damaged recording still opens.
#include "MainFixture.h"
#include "forms/frmRecording.h"
#include "record/RecordingWriter.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

// Builds a small valid recording in memory, derives a damaged and a cut-short copy from it, and
// writes these beside files of other kinds into a temporary folder. Each file goes through
// OpenRecording, with a timer queued beforehand to answer the modal box that a refusal shows. A
// refused file must give the expected text and leave no visible window, while the damaged one must
// open, report its problems and still number more than 30 lines.
class TestRecordingRefusal : public QObject {
    Q_OBJECT

private slots:
    void onlyRecordingsOpen();
};

namespace {

// The file is closed, and so flushed, when it goes out of scope, before the caller opens the path.
// A failed open still gives the path.
QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
    return path;
}

QByteArray aRecording()
{
    RecordingWriter writer;
    RecordingSession header;
    header.deviceName = "Vantorix";
    header.serial = "VT012345";
    writer.beginSession(header);
    for (int i = 0; i < 40; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        writer.writeRead(static_cast<RecordTimeUs>(i) * 10000,
                         std::span(reinterpret_cast<const std::uint8_t *>(line.data()), line.size()));
    }
    return QByteArray(writer.bytes().data(), static_cast<qsizetype>(writer.bytes().size()));
}

} // namespace

void TestRecordingRefusal::onlyRecordingsOpen()
{
    MainFixture f;
    QTemporaryDir dir;
    const QByteArray whole = aRecording();
    // The length is given because the bytes hold zeros: without it the array would end at the
    // first one, after 8 of the 16 bytes.
    QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (int i = 0; i < 4000; ++i)
        png.append(static_cast<char>((i * 7919) % 251));
    QByteArray damaged = whole;
    // XOR with a value other than zero is certain to change the byte, and the length stays as it
    // was.
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    const qsizetype firstFrameEnd = whole.indexOf('\0', 1);
    QVERIFY(firstFrameEnd > 0);

    struct Case {
        const char *name;
        QByteArray bytes;
        bool recording;
    };
    const Case cases[] = {
        {"notes.txt", QByteArray("Meeting notes\nnothing here is a recording\n"), false},
        {"picture.png", png, false},
        {"empty.gwrec", QByteArray(), false},
        {"cut.gwrec", whole.left(firstFrameEnd / 2), false},
        {"damaged.gwrec", damaged, true},
    };
    for (const Case &c : cases) {
        const QString path = writeFile(dir, QString::fromLatin1(c.name), c.bytes);
        // Stays empty unless a box was read, so the comparison below also proves that one
        // appeared.
        QString told;
        // The message box is modal: read and closed from the event loop.
        QTimer::singleShot(0, [&told] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                told = box->text();
                box->close();
            }
        });
        QPointer<frmRecording> w = f.frm.OpenRecording(path);
        if (c.recording) {
            QVERIFY2(w, c.name);
            // Loading goes on after OpenRecording returns, so the problems and the line count are
            // looked at only once it has ended.
            QTRY_VERIFY(!w->isLoading());
            QVERIFY2(w->lblProblems->isVisibleTo(w), c.name);
            QVERIFY(w->lines().endNumber() > 30);
            w->close();
        } else {
            QVERIFY2(!w, c.name);
            QCOMPARE(told, path + QStringLiteral(" is not a Glintwatch recording"));
            const QWidgetList windows = QApplication::topLevelWidgets();
            QVERIFY(std::none_of(windows.begin(), windows.end(), [](QWidget *t) {
                return t->isVisible() && qobject_cast<frmRecording *>(t) != nullptr;
            }));
        }
    }
}

QTEST_MAIN(TestRecordingRefusal)
#include "tst_recordingrefusal.moc"
