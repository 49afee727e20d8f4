/*
 * Runs a Python SMTP server as a child process and reads its results back from files. A temporary
 * folder links the two: the script gets it as --out, and the reading methods look there for .eml
 * and .json pairs, quit.log and session.log. Certificates must exist before start(), which passes
 * their paths on the command line. start() blocks until the child has printed its port. The folder
 * belongs to the object, not the process, so results can still be read after stop().
 */
#include "support/smtp_test_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

namespace wh::test {
namespace {

bool run_openssl(const QStringList& args, QString* error) {
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // The exit status is checked before the exit code because the code means nothing after a
    // crash.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error) {
            *error = QStringLiteral("openssl %1 failed: %2")
                         .arg(args.join(' '), QString::fromUtf8(p.readAllStandardError()));
        }
        return false;
    }
    return true;
}

}  // namespace

TestCertificates make_test_certificates(const QString& dir, QString* error) {
    TestCertificates c;
    QDir().mkpath(dir);
    const QString ca_key = dir + "/ca.key";
    c.ca = dir + "/ca.pem";
    c.key = dir + "/server.key";
    c.cert = dir + "/server.pem";
    const QString csr = dir + "/server.csr";
    const QString ext = dir + "/server.ext";
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly)) return c;
    // The signing step reads this through -extfile. Clients match the host they connect to against
    // subjectAltName, so both the name and the address are listed.
    f.write(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
        "basicConstraints=CA:FALSE\n"
        "keyUsage=digitalSignature,keyEncipherment\n"
        "extendedKeyUsage=serverAuth\n");
    // Closing flushes the text to disk before openssl, a separate process, reads it.
    f.close();
    // The order matters: the self-signed CA, then the server key and request, then the signature
    // that needs both. The && stops at the first failure, so `error` describes that step.
    c.ok = run_openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out",
                        c.ca, "-days", "2", "-subj", "/CN=Wrenhollow Test CA", "-addext",
                        "basicConstraints=critical,CA:TRUE", "-addext",
                        "keyUsage=critical,keyCertSign,cRLSign"},
                       error) &&
           run_openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key, "-out", csr,
                        "-subj", "/CN=localhost"},
                       error) &&
           run_openssl({"x509", "-req", "-in", csr, "-CA", c.ca, "-CAkey", ca_key,
                        "-CAcreateserial", "-out", c.cert, "-days", "2", "-extfile", ext},
                       error);
    return c;
}

SmtpTestServer::SmtpTestServer(QString mode, QString user, QString password, TestCertificates certs)
    : mode_(std::move(mode)),
      user_(std::move(user)),
      password_(std::move(password)),
      certs_(std::move(certs)) {}

SmtpTestServer::~SmtpTestServer() {
    stop();
}

bool SmtpTestServer::start(QString* error) {
    QStringList args = {QStringLiteral(WH_TEST_FIXTURES_DIR "/../support/smtp_server.py"),
                        "--mode",
                        mode_,
                        "--out",
                        out_.path(),
                        "--user",
                        user_,
                        "--password",
                        password_};
    if (certs_.ok) args << "--cert" << certs_.cert << "--key" << certs_.key;
    process_.start(QStringLiteral("/usr/bin/python3"), args);
    if (!process_.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("cannot start the SMTP server: ") + process_.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QByteArray out;
    // Output is gathered over several reads because the READY line may arrive in pieces. A child
    // that exits early ends the wait at once.
    while (timer.elapsed() < 20000) {
        process_.waitForReadyRead(200);
        out += process_.readAllStandardOutput();
        const qsizetype at = out.indexOf("READY ");
        // The newline must be there too, or half a port could be parsed. For "READY 2525\n", `at`
        // is 0 and the newline is at 10, so mid(6, 4) gives 2525.
        if (at >= 0 && out.indexOf('\n', at) > at) {
            port_ = out.mid(at + 6, out.indexOf('\n', at) - at - 6).trimmed().toInt();
            return port_ > 0;
        }
        if (process_.state() == QProcess::NotRunning) break;
    }
    if (error) {
        *error = QStringLiteral("the SMTP server did not start: ") +
                 QString::fromUtf8(process_.readAllStandardError());
    }
    return false;
}

void SmtpTestServer::stop() {
    // Makes a second call harmless, such as the destructor's after a test has stopped the server
    // itself.
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

std::vector<ReceivedMail> SmtpTestServer::received() const {
    std::vector<ReceivedMail> mails;
    // Sorted by name, so the order of the mails is that of their file names.
    const QStringList names =
        QDir(out_.path()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        ReceivedMail m;
        QFile eml(out_.path() + '/' + name);
        if (eml.open(QIODevice::ReadOnly)) m.raw = eml.readAll();
        QFile env(out_.path() + '/' + QString(name).replace(".eml", ".json"));
        if (env.open(QIODevice::ReadOnly)) {
            // With exceptions turned off, bad JSON gives a discarded value instead of a throw.
            // Without a .json file the envelope stays null.
            m.envelope = nlohmann::json::parse(env.readAll().toStdString(), nullptr, false);
        }
        mails.push_back(std::move(m));
    }
    return mails;
}

int SmtpTestServer::quit_count() const {
    QFile f(out_.path() + "/quit.log");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return int(f.readAll().count("QUIT"));
}

std::map<int, QStringList> SmtpTestServer::sessions() const {
    std::map<int, QStringList> out;
    QFile f(out_.path() + "/session.log");
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // Only the first blank splits the line: "2 AUTH PLAIN" adds "AUTH PLAIN" to connection 2.
        // Lines without a number in front, such as the empty piece after the last newline, are
        // skipped.
        const qsizetype blank = line.indexOf(' ');
        if (blank <= 0) continue;
        out[line.left(blank).toInt()] << QString::fromUtf8(line.mid(blank + 1));
    }
    return out;
}

}  // namespace wh::test
