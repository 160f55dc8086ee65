#pragma once
// One running instance per program file: its name and its folder, which is the data folder
// the program works on, so installations in other folders never meet. The lock files live in
// that folder, so every start of an installation finds them whatever its environment. A later
// start of the same program hands its command-line arguments to the running instance over a
// local socket and ends without showing a window; the running instance comes to the front and
// reports the arguments.
//
// Typical main():
//
//     QApplication app(argc, argv);
//     components::TOneInstance oneInstance;
//     oneInstance.CheckInstance();
//     if (oneInstance.HandedOver())
//         return 0; // the running instance has the arguments; no window here
//     TfrmMain window;
//     QObject::connect(&oneInstance, &components::TOneInstance::BringToFront, &window, [&] {
//         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
//         window.show(); window.raise(); window.activateWindow();
//     });
//     window.show();
//     return app.exec();
//
// A handed-over start also queues QCoreApplication::exit(0), so a main() that runs exec()
// anyway ends on the loop's first pass.

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

class QLocalSocket;

namespace components {

// The hand-over message: 3018 bytes, little-endian. Offset 0: 32-bit window field (always 0
// here, the socket names the receiver); offset 4: signed 32-bit count (0..10); offset
// 8 + 301 * i: argument i as UTF-8 of at most 300 bytes, NUL-terminated.
struct TInstanceHandoverBlock {
    static constexpr int MaxParams = 10;
    static constexpr int ParamChars = 300;
    static constexpr int ParamSlot = ParamChars + 1;
    static constexpr int Size = 8 + MaxParams * ParamSlot;

    // Keeps the first 10 arguments, each cut to 300 bytes without splitting a character.
    static QByteArray encode(const QStringList& params);
    // Reads whatever a peer sent within bounds: a short block gives no arguments, the count is
    // clamped to 0..10 and a slot without NUL gives its first 300 bytes.
    static QStringList decode(const QByteArray& block);
};

class TOneInstance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ShowOnNewInstance READ ShowOnNewInstance WRITE setShowOnNewInstance)
    Q_PROPERTY(bool UseHaltToExit READ UseHaltToExit WRITE setUseHaltToExit)

public:
    // Throws std::logic_error when the process already has a TOneInstance.
    explicit TOneInstance(QObject* parent = nullptr);
    ~TOneInstance() override;
    TOneInstance(const TOneInstance&) = delete;
    TOneInstance& operator=(const TOneInstance&) = delete;

    // The start-up check; runs once, before the main window is shown. Either this instance
    // becomes the first (it listens for later starts), or it hands the program's arguments to
    // the running one (HandedOver()), or it stays passive and the program runs normally.
    // Returns IsFirstInstance(). With UseHaltToExit a handed-over start ends here with exit
    // code 0.
    bool CheckInstance();
    bool IsFirstInstance() const;
    bool HandedOver() const { return handedOver_; }
    // True when the check found another instance, or another start in its own check.
    bool MetAnotherInstance() const { return metAnotherInstance_; }

    bool ShowOnNewInstance() const { return showOnNewInstance_; }
    void setShowOnNewInstance(bool on) { showOnNewInstance_ = on; }
    bool UseHaltToExit() const { return useHaltToExit_; }
    void setUseHaltToExit(bool on) { useHaltToExit_ = on; }

    // How long a later start waits for the running instance's answer before it takes over
    // (10 s). Tests shorten it.
    static void setHandoverWaitForTesting(std::chrono::milliseconds wait);

signals:
    // The running instance should restore itself and come to the front.
    void BringToFront();
    // A later start's arguments (the program file's own name not included).
    void OnInstanceStarted(const QStringList& params);

protected:
    // Emits BringToFront when ShowOnNewInstance, then OnInstanceStarted. Runs after the later
    // start has had its answer, so a slow handler never makes it take over. An override may
    // throw: the error is logged and later starts are still served (slots connected to the
    // signals must not throw, as everywhere in Qt).
    virtual void DoInstanceStarted(const QStringList& params);

private:
    struct Impl;

    bool runCheck(const QStringList& params);
    bool listenAt(const std::filesystem::path& folder, const std::string& base);
    void acceptConnections();
    void readBlock(QLocalSocket* socket);
    void endThisStart();

    std::unique_ptr<Impl> impl_;
    bool showOnNewInstance_ = true;
    bool useHaltToExit_ = false;
    bool checked_ = false;
    bool handedOver_ = false;
    bool metAnotherInstance_ = false;
};

// Helpers of the check, exposed for tests.

// The per-user runtime folder, for the lock files when the program's folder cannot be written
// and for a socket whose path would be too long there: XDG_RUNTIME_DIR when it is an absolute
// folder owned by this user and closed to others, else "<tmpRoot>/galvora-<uid>" created with
// mode 0700. Empty when neither can be used safely.
std::filesystem::path instanceRuntimeFolder(const char* xdgRuntimeDir,
                                            const std::filesystem::path& tmpRoot);
// The name stem of the lock and socket files for a program file name (no folder) in a
// folder: a short readable part and a hash of both, so any name gives a safe, short socket
// path.
std::string instanceBaseName(const std::string& programFileName,
                             const std::filesystem::path& programFolder);
// The running program file's name without its folder.
std::string instanceProgramFileName();
// The folder of the running program file, links resolved.
std::filesystem::path instanceProgramFolder();

} // namespace components
