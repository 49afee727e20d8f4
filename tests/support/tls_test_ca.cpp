/*
 * Builds a certificate authority and a server certificate signed by it, running the openssl
 * command three times in one folder. TlsTestCa does this in its constructor, in a temporary folder
 * it owns, so the paths it hands out are good only while the object lives. Failures are not
 * thrown: `ok` stays false and `error` holds the reason, so check ok() before using the files.
 */
#include "tls_test_ca.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace wh::test {

namespace {

bool _run_openssl(const QStringList& arguments, const QString& dir, QString* error) {
    QProcess process;
    process.setWorkingDirectory(dir);
    // Merging the channels lets one readAll() return everything openssl printed.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // Handled apart from a failed run: a program that never started has printed nothing, so the
    // reason comes from errorString().
    if (!process.waitForStarted(10000)) {
        *error = QStringLiteral("cannot start openssl: ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2")
                     .arg(arguments.join(' '), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

}  // namespace

TestCertificates make_test_certificates(const QString& dir, const QString& name) {
    TestCertificates certs;
    certs.dir = dir;
    if (!QDir().mkpath(dir)) {
        certs.error = QStringLiteral("cannot create ") + dir;
        return certs;
    }
    const QDir folder(dir);
    // The paths are set before the files are made, so a filled path does not prove that its file
    // exists.
    certs.ca_cert = folder.filePath("ca.crt");
    certs.ca_key = folder.filePath("ca.key");
    certs.server_cert = folder.filePath("server.crt");
    certs.server_key = folder.filePath("server.key");
    const QString csr = folder.filePath("server.csr");
    const QString extensions = folder.filePath("server.ext");

    QFile ext(extensions);
    if (!ext.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        ext.write("basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n") < 0) {
        certs.error = QStringLiteral("cannot write ") + extensions;
        return certs;
    }
    // Flushes the text before openssl reads it.
    ext.close();

    // Shared by the CA and the server key. -nodes leaves the key unencrypted, so openssl does not
    // ask for a passphrase.
    const QStringList ec_key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                "-nodes"};
    QString error;
    // Each step uses files of the ones before it: the last signs the server's request with the
    // CA's key.
    if (!_run_openssl(
            QStringList{"req", "-x509"} + ec_key +
                QStringList{"-keyout", certs.ca_key, "-out", certs.ca_cert, "-days", "30", "-subj",
                            "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE",
                            "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
            dir, &error) ||
        !_run_openssl(
            QStringList{"req"} + ec_key +
                QStringList{"-keyout", certs.server_key, "-out", csr, "-subj", "/CN=localhost"},
            dir, &error) ||
        !_run_openssl({"x509", "-req", "-in", csr, "-CA", certs.ca_cert, "-CAkey", certs.ca_key,
                       "-CAcreateserial", "-out", certs.server_cert, "-days", "30", "-sha256",
                       "-extfile", extensions},
                      dir, &error)) {
        certs.error = error;
        return certs;
    }
    certs.ok = true;
    return certs;
}

TlsTestCa::TlsTestCa(const QString& name) : dir_(std::make_unique<QTemporaryDir>()) {
    if (!dir_->isValid()) {
        certs_.error = QStringLiteral("cannot create a temporary folder");
        return;
    }
    certs_ = make_test_certificates(dir_->path(), name);
}

}  // namespace wh::test
