// The command line parsed in-process, and the real program started in scratch directories:
// files, exit codes, stop signals and the broker credentials of its configuration file; the
// QML plug-ins that the start loads ahead of the engine.

#include "ChildProcess.h"
#include "CommandLine.h"
#include "FileWriter.h"
#include "MessageCapture.h"
#include "SceneGraphBackend.h"
#include "ScratchFiles.h"
#include "StartupWarmUp.h"
#include "TableRows.h"
#include "TestBroker.h"
#include "TestPeer.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void overrides_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("-v x") << QStringList {"-v", "x"} << QVariantMap();
        QTest::newRow("-P abc") << QStringList {"-P", "abc"} << QVariantMap {{"mqtt/port", 0}};
        QTest::newRow("-ce") << QStringList {"-ce"}
                             << QVariantMap {{"log/stderr", true}, {"log/color", true}};
        QTest::newRow("short") << QString("-v 3 -H b -P 1884 -u t -p pw -f c").split(' ')
                               << QVariantMap {{"log/level", 3},        {"mqtt/host", "b"},
                                               {"mqtt/port", 1884},     {"mqtt/username", "t"},
                                               {"mqtt/password", "pw"}, {"config", "c"}};
        QTest::newRow("long") << QStringList {"--verbose=7",  "--host=h",   "--port", "1",
                                              "--username=u", "--password", "pw",     "--config=c",
                                              "--stderr",     "--color"}
                              << QVariantMap {{"log/level", 7},        {"mqtt/host", "h"},
                                              {"mqtt/port", 1},        {"mqtt/username", "u"},
                                              {"mqtt/password", "pw"}, {"config", "c"},
                                              {"log/stderr", true},    {"log/color", true}};
    }
    void overrides()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, expected);
        MessageCapture capture;
        const QVariantMap result = parseCLIArgs(QStringList {"KVRTTerminalUI"} + arguments);
        QCOMPARE(result, expected);
        for (auto it = result.constBegin(); it != result.constEnd(); ++it) // typed
            QCOMPARE(it.value().userType(), expected.value(it.key()).userType());
        QVERIFY(!capture.contains("pw"));
    }
    void endsEarly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");
        const QString help = "  -p, --password <password>  Set mqtt password\n";
        QTest::newRow("help wins") << QStringList {"-V", "-v", "3", "-h"} << 0 << help << QString();
        QTest::newRow("-V") << QStringList {"-V"} << 0 << "KVRTTerminalUI 050fccb\n" << QString();
        QTest::newRow("unknown option") << QStringList {"-h", "--bogus"} << 1 << QString()
                                        << "ERROR: Unknown option 'bogus'.\n";
        QTest::newRow("missing value")
            << QStringList {"-v"} << 1 << QString() << "ERROR: Missing value after '-v'.\n";
    }
    void endsEarly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QTemporaryDir dir;
        ChildProcess terminal;
        terminal.setWorkingDirectory(dir.path());
        QVERIFY(terminal.start(KVRT_TERMINAL_BINARY, arguments));
        QVERIFY(terminal.waitForFinished());
        QCOMPARE(terminal.exitStatus(), QProcess::NormalExit);
        QCOMPARE(terminal.exitCode(), exitCode);
        QVERIFY2(terminal.standardOutput().contains(output), qPrintable(terminal.standardOutput()));
        QCOMPARE(terminal.standardOutput().contains("050fccb"), output.contains("050fccb"));
        QVERIFY2(terminal.standardError().contains(error), qPrintable(terminal.standardError()));
        // Nothing was applied: no option messages, no configuration file.
        QVERIFY(!terminal.standardError().contains("Setting "));
        QVERIFY(QDir(dir.path()).isEmpty());
    }
    // Without an OpenGL context (offscreen, no X display) Qt would end the program at its
    // first frame: the software renderer is taken, with a warning unless it was asked for.
    void runsUntilStopped_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<QString>("backend"); // QT_QUICK_BACKEND, unset if empty
        QTest::addColumn<QString>("printed"); // values of the configuration printout
        QTest::newRow("defaults") << QStringList() << int(SIGTERM) << QString()
                                  << "gui.conf) log/level=2 mqtt/host=localhost mqtt/port=1883";
        QTest::newRow("options")
            << QString("-f other.conf -v 3 -e -c -H broker.local -P abc -u terminal -p s3cret")
                   .split(' ')
            << int(SIGINT) << "software"
            << "other.conf) log/level=3 log/stderr=true log/color=true mqtt/host=broker.local "
               "mqtt/port=0 mqtt/username=terminal mqtt/password=******";
    }
    void runsUntilStopped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, signalNumber);
        QFETCH(QString, backend);
        QFETCH(QString, printed);
        QTemporaryDir dir;
        QProcessEnvironment environment = ChildProcess::defaultEnvironment();
        environment.remove("DISPLAY");
        environment.remove("QT_QUICK_BACKEND");
        if (!backend.isEmpty())
            environment.insert("QT_QUICK_BACKEND", backend);
        environment.insert("KVRT_STARTUP_TRACE", "1");
        ChildProcess terminal;
        terminal.setWorkingDirectory(dir.path());
        terminal.setEnvironment(environment);
        QVERIFY(terminal.start(KVRT_TERMINAL_BINARY, arguments));
        // The configuration printout ends with its third rule line; then the first frame.
        const QString rule = "[Config] " + QString(60, '-');
        const auto started = [&] {
            const QString output = terminal.standardError();
            return output.count(rule) >= 3 && output.contains("[startup] first frame");
        };
        QVERIFY2(QTest::qWaitFor([&] { return started() || !terminal.isRunning(); }, 60000)
                     && started(),
                 qPrintable(terminal.standardError()));
        QVERIFY(terminal.sendSignal(signalNumber));
        QVERIFY(terminal.waitForFinished());
        QCOMPARE(terminal.exitStatus(), QProcess::NormalExit);
        QCOMPARE(terminal.exitCode(), 0);
        const QString output = terminal.standardError();
        QCOMPARE(output.count("[SceneGraph] WARN: no OpenGL context can be created on the "
                              "platform offscreen: Qt Quick draws with its software renderer"),
                 int(backend.isEmpty()));
        QStringList entries = printed.split(' ');
        QVERIFY(output.contains("[Config]  SETTINGS (" + entries.takeFirst() + '\n'));
        for (const QString& entry : qAsConst(entries)) {
            const QStringList pair = entry.split('=');
            QVERIFY2(output.contains(QRegularExpression(
                         QString("\\[Config\\]  %1 +: %2\\n")
                             .arg(pair[0], QRegularExpression::escape(pair[1])))),
                     qPrintable(entry));
        }
        // Overrides shadow the stored values; they are never written.
        const QByteArray stored = readFile(dir.filePath(arguments.value(1, "gui.conf")));
        QVERIFY(stored.contains("\n[log]\ncolor=false\nlevel=2\nstderr=true\n"));
        QVERIFY(stored.contains("host=localhost\npassword=\nport=1883\nusername=\n"));
    }
    void stopWritesWhatCameBefore_data()
    {
        QTest::addColumn<int>("flushMsec"); // added to every fsync; none: 0
        QTest::newRow("disk") << 0;
        QTest::newRow("slow disk") << 200;
        QTest::newRow("disk that does not answer") << 60000;
    }
    // What was logged or set before a stop request is in the files when the program has
    // ended, however slow the disk; a disk that does not answer does not hold up the stop.
    void stopWritesWhatCameBefore()
    {
        QFETCH(int, flushMsec);
        TestBroker broker;
        QVERIFY(broker.start());
        QTemporaryDir dir; // the event log goes beside the program: a copy of it runs here
        const QString program = copyTerminal(dir.path()), config = dir.filePath("gui.conf");
        QVERIFY(writeFile(config, QString("[mqtt]\nport=%1\n").arg(broker.port()).toUtf8()));
        ChildProcess terminal;
        terminal.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = ChildProcess::defaultEnvironment();
        if (flushMsec) {
            // Beside whatever is preloaded already (the emulator's safety net on ARM).
            const QString preloaded = environment.value("LD_PRELOAD");
            environment.insert("LD_PRELOAD",
                               preloaded.isEmpty() ? QString(KVRT_SLOWDISK)
                                                   : preloaded + ':' + KVRT_SLOWDISK);
            environment.insert("KVRT_FSYNC_DELAY_MS", QString::number(flushMsec));
            environment.insert("ASAN_OPTIONS",
                               environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
        }
        terminal.setEnvironment(environment);
        QVERIFY(terminal.start(program));
        TestPeer peer(broker);
        QVERIFY(peer.connectToBroker() && peer.subscribe("ovant/ui/status"));
        // An answer to a status request: everything sent before it has been handled.
        const auto handled = [&] {
            peer.clear();
            return peer.publish("ovant/ui/status/get", QByteArray())
                && peer.waitForMessages("ovant/ui/status", 1, 1000);
        };
        QVERIFY2(QTest::qWaitFor(handled, 60000), qPrintable(terminal.standardError()));
        for (int i = 1; i <= 50; ++i) { // as in a flapping ignition, 2 s long
            peer.publish("ovant/board/event",
                         QJsonObject {{"name", "IgnitionChanged"}, {"data", i % 2}});
            if (i % 5 == 0)
                peer.publish("ovant/ui/config/set",
                             QJsonObject {{"gui", QJsonObject {{"animSwitchSec", i}}}});
            QTest::qWait(40);
        }
        QVERIFY(handled());
        QElapsedTimer stop;
        stop.start();
        QVERIFY(terminal.sendSignal(SIGTERM) && terminal.waitForFinished());
        qInfo("stopped in %lld ms", stop.elapsed());
        QVERIFY(stop.elapsed() < 15000); // not one wait per file
        QCOMPARE(terminal.exitCode(), 0);
        const bool hung = flushMsec > FileWriter::FinishMsec;
        QCOMPARE(terminal.standardError().contains("giving up on them : "), hung);
        if (hung)
            return;
        QSettings events(dir.filePath("events.ini"), QSettings::IniFormat);
        const QStringList names = events.allKeys().filter(QRegularExpression("/name$"));
        int ignitions = 0;
        for (const QString& name : names)
            ignitions += events.value(name).toString().startsWith("Ignition ");
        QCOMPARE(ignitions, 50);
        QCOMPARE(QSettings(config, QSettings::IniFormat).value("gui/animSwitchSec"),
                 QVariant("50"));
    }
    void brokerCredentialsStayInside()
    {
        TestBroker broker;
        broker.addUser("terminal", "s3cret");
        broker.addUser("observer", "watch");
        QVERIFY(broker.start());
        TestPeer observer(broker);
        observer.connection().setUsername("observer");
        observer.connection().setPassword("watch");
        QVERIFY(observer.connectToBroker() && observer.subscribe("#"));
        QTemporaryDir dir;
        const QString config = dir.filePath("gui.conf");
        QVERIFY(writeFile(config,
                          QString("[gui]\nsettingsPin=73a91\n[log]\nlevel=3\nsyslog=false\n"
                                  "[mqtt]\npassword=wr0ng\nport=%1\nusername=terminal\n")
                              .arg(broker.port())
                              .toUtf8()));
        ChildProcess refused, terminal;
        refused.setWorkingDirectory(dir.path()), terminal.setWorkingDirectory(dir.path());
        // The password of the file is refused: said once clearly, then the retries are counted.
        QVERIFY(refused.start(KVRT_TERMINAL_BINARY));
        QVERIFY2(
            QTest::qWaitFor([&] { return refused.standardError().contains("the last 4 attempts"); },
                            60000),
            qPrintable(refused.standardError()));
        QVERIFY(refused.sendSignal(SIGTERM) && refused.waitForFinished());
        // So is a PIN the keypad cannot type.
        for (const char* once :
             {"check mqtt/username and mqtt/password", "ERROR: Mqtt client error",
              "PIN (gui/settingsPin) cannot be typed"})
            QCOMPARE(refused.standardError().count(once), 1);
        QVERIFY(!refused.standardError().contains("Disconnected from MQTT broker"));
        // The one of the command line is accepted.
        QVERIFY(terminal.start(KVRT_TERMINAL_BINARY, {"-p", "s3cret"}));
        QVERIFY2(observer.waitForMessages("ovant/ui/config", 1, 60000),
                 qPrintable(terminal.standardError()));
        QCOMPARE(observer.last("ovant/ui/config").json()["mqtt"].toObject()["password"].toString(),
                 QString("******"));
        // The masks handed back change nothing; the rest of the request applies. A PIN the
        // keypad cannot type is refused, one it can is taken (and published masked).
        QCOMPARE(
            observer.last("ovant/ui/config").json()["gui"].toObject()["settingsPin"].toString(),
            QString("******"));
        observer.publish(
            "ovant/ui/config/set",
            QByteArray("{\"mqtt\": {\"password\": \"******\"}, "
                       "\"gui\": {\"displayOffMin\": 7, \"settingsPin\": \"******\"}}"));
        QVERIFY(observer.waitForMessages("ovant/ui/config", 2));
        QCOMPARE(observer.last("ovant/ui/config").json()["gui"].toObject()["displayOffMin"].toInt(),
                 7);
        QVERIFY(readFile(config).contains("settingsPin=73a91\n"));
        for (const char* pin : {"{\"settingsPin\": \"12x\"}", "{\"settingsPin\": \"7391\"}"})
            observer.publish("ovant/ui/config/set", QByteArray("{\"gui\": ") + pin + '}');
        QVERIFY(observer.waitForMessages("ovant/ui/config", 3));
        QVERIFY(terminal.standardError().contains("maintenance PIN the keypad cannot type"));
        // The file is written in the background, soon after.
        QTRY_VERIFY(readFile(config).contains("settingsPin=7391\n"));
        QVERIFY(readFile(config).contains("password=wr0ng\n"));
        // A password in a service's report, and in a URL, is masked in the debug log too.
        observer.publish("ovant/blm/config",
                         QByteArray("{\"blm\": {\"obu_password\": \"0bu\\\"pw\", "
                                    "\"obc\": \"mqtt://u:0bupw@obu:1883\"}}"));
        QVERIFY(QTest::qWaitFor(
            [&] { return terminal.standardError().contains("topic: ovant/blm/config"); }));
        QVERIFY(terminal.sendSignal(SIGTERM) && terminal.waitForFinished());
        QCOMPARE(terminal.exitCode(), 0);
        const QString output = refused.standardError() + terminal.standardError();
        QVERIFY(output.contains("Publishing to topic") && output.contains("Received on topic"));
        for (const char* secret : {"s3cret", "wr0ng", "0bu", "73a91", "12x", "7391"}) {
            QVERIFY2(!output.contains(secret), secret);
            for (const TestPeer::Message& message : observer.messages())
                QVERIFY(message.topic == "ovant/blm/config" || message.topic.endsWith("/set")
                        || !message.payload.contains(secret));
        }
    }
    // Two import paths, a and b; each module's qmldir (lines split at ';') is written in the
    // paths named.
    void warmUpPlugins_data()
    {
        addTextRows({"qmldir", "paths", "expected"}, R"(
first path | module M;plugin mplugin | a b | a/M/mplugin
second path | module M;plugin mplugin | b | b/M/mplugin
no plug-in | module M | a b |
plug-in elsewhere | plugin mplugin ../lib | a |
no module | module M;plugin mplugin | |)");
    }
    void warmUpPlugins()
    {
        QFETCH(QString, qmldir);
        QFETCH(QString, paths);
        QTemporaryDir dir;
        for (const QString& path : paths.split(' ', Qt::SkipEmptyParts)) {
            QVERIFY(QDir(dir.path()).mkpath(path + "/M"));
            QVERIFY(writeFile(dir.filePath(path + "/M/qmldir"),
                              qmldir.replace(';', '\n').toUtf8() + '\n'));
        }
        QStringList files;
        for (const QString& file :
             StartupWarmUp::pluginFiles({"M"}, {dir.filePath("a"), dir.filePath("b")}))
            files.append(QDir(dir.path()).relativeFilePath(file));
        QTEST(files.join(' '), "expected");
    }
    // "platform integration": what the program starts on, given the device nodes of a board.
    void platformFallback_data()
    {
        addTextRows({"asked", "nodes", "expected"}, R"(
DRM | eglfs | dri/card0 dri/renderD128 fb0 |
framebuffer only | eglfs | fb0 | linuxfb
render node only | eglfs | dri/renderD128 | offscreen
KMS with options | eglfs:x eglfs_kms | fb0 | linuxfb
Mali | eglfs eglfs_mali | fb0 |
Mali, nothing | eglfs eglfs_mali | | offscreen
X11 | eglfs eglfs_x11 | |
linuxfb | linuxfb | |
platform unset | | |)");
    }
    void platformFallback()
    {
        QFETCH(QString, asked);
        QFETCH(QString, nodes);
        QFETCH(QString, expected); // empty: as asked
        QTemporaryDir dev;
        for (const QString& node : nodes.split(' ', Qt::SkipEmptyParts)) {
            QVERIFY(QDir(dev.path()).mkpath(QFileInfo(node).path()));
            QVERIFY(QFile(dev.filePath(node)).open(QIODevice::WriteOnly));
        }
        QString reason;
        QCOMPARE(SceneGraphBackend::platformFallback(asked.section(' ', 0, 0),
                                                     asked.section(' ', 1), dev.path(), &reason),
                 expected);
        QCOMPARE(reason.isEmpty(), expected.isEmpty());
        QVERIFY(reason.isEmpty() || reason.contains(expected));
    }
    // Qt's own modules are found, and their plug-ins load as named.
    void warmUpFindsQtModules()
    {
        const QStringList real = StartupWarmUp::pluginFiles({"QtQuick.2", "QtQuick/Controls.2"},
                                                            StartupWarmUp::importPaths());
        QCOMPARE(real.size(), 2);
        for (const QString& file : real)
            QVERIFY2(QLibrary(file).load(), qPrintable(file));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
