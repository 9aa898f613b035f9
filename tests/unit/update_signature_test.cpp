// Signed release packages: real zip files checked against real Ed25519 keys, the release tool as a
// process, and the install refusing what this executable's built-in key does not verify.

#include "platform/download.h"
#include "platform/selfpath.h"
#include "update/packageinstall.h"
#include "update/releasekey.h"
#include "update/releasesigning.h"
#include "update/updatecheck.h"
#include "update_loopback_server.h"
#include "update_qtfiles.h"
#include "update_zipbytes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <quazip.h>
#include <quazipfile.h>

namespace {

struct Entry
{
    QString name;
    QByteArray data;
};
using Entries = QList<Entry>;

bool WriteZip(const QString &path, const Entries &entries, QuaZip::Mode mode = QuaZip::mdCreate)
{
    QuaZip zip(path);
#ifdef _WIN32
    // Release packages carry their names in UTF-8, flagged so; the code page of this system would give the
    // zip other bytes than the manifest lists.
    zip.setUtf8Enabled(true);
#endif
    if (!zip.open(mode)) {
        return false;
    }
    for (const Entry &e : entries) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(e.name)) || file.write(e.data) != e.data.size()) {
            return false;
        }
        file.close();
    }
    zip.close();
    return zip.getZipError() == 0;
}

std::string Sha256Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
}

QByteArray ManifestOf(const Entries &files)
{
    std::vector<ManifestEntry> listed;
    for (const Entry &e : files) {
        if (!e.name.endsWith('/')) {
            listed.push_back(ManifestEntry{e.name.toStdString(), Sha256Hex(e.data)});
        }
    }
    return BuildManifest(listed);
}

const QByteArray &SigningKey()
{
    static const QByteArray pem = GenerateSigningKeyPem();
    return pem;
}

const QByteArray &OtherSigningKey()
{
    static const QByteArray pem = GenerateSigningKeyPem();
    return pem;
}

const Entries kRelease = {
    {"Quillmark", QByteArray("\x7f"
                             "ELF program bytes\0\x01\x02",
                             22)},
    {"readme.txt", "new release notes\n"},
    {"lang/", ""},
    {"lang/zh.txt", "语言文件"},
    {"empty.txt", ""},
    {kReleaseEntryName, "8\n"},
    {kScopeEntryName, "platform=linux-x86_64\nchannel=stable\n"},
};

// What this test program is (its release number, platform and channel), as its build made it.
const ReleaseIdentity &Own()
{
    return BuiltInReleaseKey().identity;
}

// The text a program built as release carries, for this program's platform and channel unless given.
QByteArray IdentityOf(uint64_t release, const std::string &platform = std::string(),
                      const std::string &channel = std::string())
{
    ReleaseIdentity identity = Own();
    identity.release = release;
    identity.platform = platform.empty() ? identity.platform : platform;
    identity.channel = channel.empty() ? identity.channel : channel;
    return QByteArray::fromStdString(ReleaseIdentityText(identity));
}

// The release before signing: no release or scope file yet, and an executable that carries the public keys
// of keys and the identity of release, as a program built with them does.
Entries UnsignedRelease(const QList<QByteArray> &keys, uint64_t release)
{
    Entries files;
    for (const Entry &e : kRelease) {
        if (e.name == kReleaseEntryName || e.name == kScopeEntryName) {
            continue;
        }
        files.append(e);
        if (e.name == "Quillmark") {
            for (const QByteArray &key : keys) {
                files.last().data += " key " + PublicKeyOfPem(key).toHex();
            }
            files.last().data += " " + IdentityOf(release);
        }
    }
    return files;
}

// This program's scope file: a package for it carries this one.
Entry OwnScope()
{
    return Entry{kScopeEntryName, ScopeText(Own().platform, Own().channel)};
}

// The private half of the key this test program is built with.
QByteArray TestKey()
{
    return ReadAll(QStringLiteral(TEST_RELEASE_KEY_PEM));
}

std::string Md5Hex(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex().toStdString();
}

// A program folder holding "old program", and its package's name beside it.
struct AppFolder
{
    QTemporaryDir dir;
    const QString exeName = QString::fromLatin1(InstanceExecutableName());
    const QString exe = dir.filePath(exeName);
    const QString package = dir.filePath("Quillmark.zip");

    AppFolder() { WriteAll(exe, "old program"); }
    QStringList entries() const
    {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    // The install of the package, expecting newProgram as the new executable.
    InstallRequest request(const QByteArray &newProgram) const
    {
        return InstallRequest{package.toStdString(), dir.path().toStdString() + "/", exe.toStdString(),
                              Md5Hex(newProgram), [](unsigned) {}};
    }
};

// A package of files with the given manifest, signed by key; signature empty: no signature entry.
bool WritePackage(const QString &path, const Entries &files, const QByteArray &manifest,
                  const QByteArray &signature)
{
    Entries all = files;
    if (!manifest.isNull()) {
        all.append(Entry{kManifestEntryName, manifest});
    }
    if (!signature.isNull()) {
        all.append(Entry{kSignatureEntryName, signature});
    }
    return WriteZip(path, all);
}

bool WriteSignedPackage(const QString &path, const Entries &files, const QByteArray &manifest,
                        const QByteArray &key = SigningKey())
{
    return WritePackage(path, files, manifest, SignMessage(key, manifest));
}

Entries With(Entries files, const QString &name, const QByteArray &data)
{
    for (Entry &e : files) {
        if (e.name == name) {
            e.data = data;
            return files;
        }
    }
    files.append(Entry{name, data});
    return files;
}

Entries Without(Entries files, const QString &name)
{
    for (int i = 0; i < files.size(); ++i) {
        if (files[i].name == name) {
            files.removeAt(i);
            break;
        }
    }
    return files;
}

} // namespace

Q_DECLARE_METATYPE(PackageCheck)
Q_DECLARE_METATYPE(Entries)

class SignatureTest : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QCOMPARE(PublicKeyOfPem(SigningKey()).size(), kEd25519PublicKeyBytes);
        QVERIFY(PublicKeyOfPem(SigningKey()) != PublicKeyOfPem(OtherSigningKey()));
    }

    void verification_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<PackageCheck>("expected");
        const QStringList kinds = {
            "good",                                         // 0
            "another key",                                  // 1
            "one byte of a file changed",                   // 2
            "a file added",                                 // 3
            "signature missing",                            // 4
            "manifest missing",                             // 5
            "manifest leaves out a file",                   // 6
            "manifest names a file twice",                  // 7
            "manifest lists a file the package lacks",      // 8
            "signature one byte short",                     // 9
            "signature with a flipped bit",                 // 10
            "manifest changed after signing",               // 11
            "a file twice in the package",                  // 12
            "entry named like the signature in other case", // 13
            "name holding a NUL",                           // 14
            "not a zip",                                    // 15
            "chinese file name",                            // 16
            "signature over nothing but the header",        // 17
            "a folder added",                               // 18
            "a folder added inside a listed folder",        // 19
            "a second record named as a folder",            // 20
            "a second record named as a file",              // 21
            "no release file",                              // 22
            "a name that is not UTF-8",                     // 23
            "no scope file",                                // 24
            "a scope file with a third line",               // 25
        };
        const PackageCheck expected[] = {
            PackageCheck::Verified,     PackageCheck::BadSignature,  PackageCheck::Mismatch,
            PackageCheck::Mismatch,     PackageCheck::Unsigned,      PackageCheck::Unsigned,
            PackageCheck::Mismatch,     PackageCheck::BadManifest,   PackageCheck::Mismatch,
            PackageCheck::BadSignature, PackageCheck::BadSignature,  PackageCheck::BadSignature,
            PackageCheck::Mismatch,     PackageCheck::Mismatch,      PackageCheck::Mismatch,
            PackageCheck::Unreadable,   PackageCheck::Verified,      PackageCheck::Mismatch,
            PackageCheck::Mismatch,     PackageCheck::Mismatch,      PackageCheck::Unreadable,
            PackageCheck::Unreadable,   PackageCheck::ReleaseNumber, PackageCheck::Verified,
            PackageCheck::Scope,        PackageCheck::Scope,
        };
        for (int i = 0; i < kinds.size(); ++i) {
            QTest::newRow(qPrintable(kinds[i])) << i << expected[i];
        }
    }

    void verification()
    {
        QFETCH(int, kind);
        QFETCH(PackageCheck, expected);
        const QString package = path(QStringLiteral("v%1.zip").arg(kind));
        const QByteArray manifest = ManifestOf(kRelease);
        switch (kind) {
        case 0:
            QVERIFY(WriteSignedPackage(package, kRelease, manifest));
            break;
        case 1:
            QVERIFY(WriteSignedPackage(package, kRelease, manifest, OtherSigningKey()));
            break;
        case 2: {
            QByteArray changed = kRelease[0].data;
            changed[5] = char(changed[5] ^ 0x20);
            QVERIFY(WriteSignedPackage(package, With(kRelease, "Quillmark", changed), manifest));
            break;
        }
        case 3:
            QVERIFY(WriteSignedPackage(package, kRelease, manifest));
            QVERIFY(WriteZip(package, {{"lang/evil.txt", "added later"}}, QuaZip::mdAdd));
            break;
        case 4:
            QVERIFY(WritePackage(package, kRelease, manifest, QByteArray()));
            break;
        case 5:
            QVERIFY(WritePackage(package, kRelease, QByteArray(), SignMessage(SigningKey(), manifest)));
            break;
        case 6:
            QVERIFY(WriteSignedPackage(package, kRelease, ManifestOf(Without(kRelease, "readme.txt"))));
            break;
        case 7: {
            const QByteArray line = QByteArray::fromStdString(Sha256Hex(kRelease[1].data)) + "  readme.txt\n";
            QVERIFY(WriteSignedPackage(package, kRelease, manifest + line));
            break;
        }
        case 8:
            QVERIFY(WriteSignedPackage(package, kRelease, ManifestOf(With(kRelease, "gone.txt", "x"))));
            break;
        case 9:
            QVERIFY(WritePackage(package, kRelease, manifest, SignMessage(SigningKey(), manifest).left(63)));
            break;
        case 10: {
            QByteArray signature = SignMessage(SigningKey(), manifest);
            signature[17] = char(signature[17] ^ 0x01);
            QVERIFY(WritePackage(package, kRelease, manifest, signature));
            break;
        }
        case 11: {
            QByteArray tampered = manifest;
            tampered.replace("readme.txt", "readme.txT");
            QVERIFY(WritePackage(package, kRelease, tampered, SignMessage(SigningKey(), manifest)));
            break;
        }
        case 12:
            QVERIFY(WriteSignedPackage(package, kRelease + Entries{{"readme.txt", "second copy"}}, manifest));
            break;
        case 13:
            QVERIFY(WriteSignedPackage(package, kRelease + Entries{{"quillmark.SIG", "x"}},
                                       ManifestOf(kRelease + Entries{{"quillmark.SIG", "x"}})));
            break;
        case 14: {
            // The same length as "readme.txt": a reader stopping at the NUL would write "read".
            Entries files = With(Without(kRelease, "readme.txt"), "readQme.tx", "hidden");
            QVERIFY(WriteSignedPackage(package, files,
                                       ManifestOf(With(Without(kRelease, "readme.txt"), "read", "hidden"))));
            QByteArray bytes = ReadAll(package);
            QCOMPARE(bytes.count("readQme.tx"), 2); // local header and directory
            bytes.replace("readQme.tx", QByteArray("read\0me.tx", 10));
            QVERIFY(WriteAll(package, bytes));
            break;
        }
        case 15:
            QVERIFY(WriteAll(package, "PK\x03\x04 but nothing after it"));
            break;
        case 16: {
            const Entries files = kRelease + Entries{{QString::fromUtf8("说明/发行说明.txt"), "说明"}};
            QVERIFY(WriteSignedPackage(package, files, ManifestOf(files)));
            break;
        }
        case 17:
            QVERIFY(WriteSignedPackage(package, kRelease, ManifestOf({})));
            break;
        case 18:
            QVERIFY(WriteSignedPackage(package, kRelease, manifest));
            QVERIFY(WriteZip(package, {{"plugins/", ""}}, QuaZip::mdAdd));
            break;
        case 19:
            QVERIFY(WriteSignedPackage(package, kRelease, manifest));
            QVERIFY(WriteZip(package, {{"lang/evil/", ""}}, QuaZip::mdAdd));
            break;
        case 20:
        case 21: {
            QVERIFY(WriteSignedPackage(package, kRelease, manifest));
            const QByteArray bytes = zipbytes::WithSecondRecord(ReadAll(package), "Quillmark",
                                                                kind == 20 ? "extra/" : "Quillmark.bak");
            QVERIFY(!bytes.isEmpty());
            QVERIFY(WriteAll(package, bytes));
            break;
        }
        case 22: {
            const Entries files = Without(kRelease, kReleaseEntryName);
            QVERIFY(WriteSignedPackage(package, files, ManifestOf(files)));
            break;
        }
        case 23: {
            // Listed with the bytes the directory holds: they verify as they are.
            const QByteArray line = QByteArray::fromStdString(Sha256Hex("x")) + "  lang/x\xff.txt\n";
            QVERIFY(WriteSignedPackage(package, kRelease + Entries{{"lang/xZ.txt", "x"}}, manifest + line));
            QByteArray bytes = ReadAll(package);
            QCOMPARE(bytes.count("lang/xZ.txt"), 2); // local header and directory
            bytes.replace("lang/xZ.txt", QByteArray("lang/x\xff.txt"));
            QVERIFY(WriteAll(package, bytes));
            break;
        }
        case 24:
        case 25: {
            const Entries files = kind == 24 ? Without(kRelease, kScopeEntryName)
                                             : With(kRelease, kScopeEntryName,
                                                    "platform=linux-x86_64\nchannel=stable\nextra=1\n");
            QVERIFY(WriteSignedPackage(package, files, ManifestOf(files)));
            break;
        }
        }
        const PackageCheckResult result = VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()));
        QVERIFY2(result.check == expected,
                 qPrintable(QStringLiteral("got %1 (%2)").arg(int(result.check)).arg(result.detail)));
    }

    void malformedManifest_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        const QByteArray digest = QByteArray::fromStdString(Sha256Hex(kRelease[1].data));
        const QByteArray header = QByteArray(kManifestHeader) + '\n';
        QTest::newRow("no header") << digest + "  readme.txt\n";
        QTest::newRow("another version")
            << QByteArray("Quillmark release manifest 2\n") + digest + "  readme.txt\n";
        QTest::newRow("uppercase digest") << header + digest.toUpper() + "  readme.txt\n";
        QTest::newRow("short digest") << header + digest.left(63) + "  readme.txt\n";
        QTest::newRow("one space") << header + digest + " readme.txt\n";
        QTest::newRow("tab") << header + digest + "\treadme.txt\n";
        QTest::newRow("CR LF") << header + digest + "  readme.txt\r\n";
        QTest::newRow("no final LF") << header + digest + "  readme.txt";
        QTest::newRow("empty name") << header + digest + "  \n";
        QTest::newRow("empty line") << header + "\n" + digest + "  readme.txt\n";
        QTest::newRow("NUL in name") << header + digest + "  readme" + QByteArray(1, '\0') + ".txt\n";
        QTest::newRow("twice") << header + digest + "  readme.txt\n" + digest + "  readme.txt\n";
    }

    // Each is signed with the right key, so only the parse can refuse it.
    void malformedManifest()
    {
        QFETCH(QByteArray, manifest);
        std::vector<ManifestEntry> entries{{"left", "over"}};
        QVERIFY(!ParseManifest(manifest, entries));
        QVERIFY(entries.empty());
        const QString package = path("malformed.zip");
        QVERIFY(WriteSignedPackage(package, {kRelease[1]}, manifest));
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey())).check,
                 PackageCheck::BadManifest);
    }

    void limits_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("package bytes") << 0;
        QTest::newRow("entry count") << 1;
        QTest::newRow("unpacked bytes of one file") << 2;
        QTest::newRow("unpacked bytes of all files") << 3;
        QTest::newRow("manifest bytes") << 4;
    }

    void limits()
    {
        QFETCH(int, which);
        const Entries files = {{"a.bin", QByteArray(600, 'a')},
                               {"b.bin", QByteArray(600, 'b')},
                               {"c", "c"},
                               {kReleaseEntryName, "8\n"},
                               OwnScope()};
        const QString package = path("limits.zip");
        QVERIFY(WriteSignedPackage(package, files, ManifestOf(files)));
        PackageLimits limits;
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()), 0, limits).check,
                 PackageCheck::Verified);
        switch (which) {
        case 0:
            limits.maxPackageBytes = QFileInfo(package).size() - 1;
            break;
        case 1:
            limits.maxEntries = 6; // five files and two signature entries
            break;
        case 2:
            limits.maxUnpackedBytes = 599;
            break;
        case 3:
            limits.maxUnpackedBytes = 1202 + OwnScope().data.size();
            break;
        case 4:
            limits.maxManifestBytes = ManifestOf(files).size() - 1;
            break;
        }
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()), 0, limits).check,
                 PackageCheck::TooLarge);
    }

    // A highly compressible entry declaring a small size but holding more is never read beyond its size.
    void entryLongerThanDeclaredIsRefused()
    {
        const Entries files = {{"a.bin", QByteArray(4000, 'a')}};
        const QString package = path("declared.zip");
        QVERIFY(WriteSignedPackage(package, files, ManifestOf(files)));
        QByteArray bytes = ReadAll(package);
        // a.bin is the first entry: its size in the local header, the data descriptor and the directory.
        const QByteArray size40("\x28\x00\x00\x00", 4);
        const std::pair<const char *, int> fields[] = {
            {"PK\x03\x04", 22}, {"PK\x07\x08", 12}, {"PK\x01\x02", 24}};
        for (const auto &field : fields) {
            const int at = bytes.indexOf(field.first);
            if (at >= 0) {
                QCOMPARE(bytes.mid(at + field.second, 4), QByteArray("\xa0\x0f\x00\x00", 4));
                bytes.replace(at + field.second, 4, size40);
            }
        }
        QVERIFY(bytes.indexOf("PK\x01\x02") >= 0);
        QVERIFY(WriteAll(package, bytes));
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey())).check, PackageCheck::Unreadable);
    }

    void signingProducesAVerifiedPackage()
    {
        const QString package = path("tosign.zip");
        QVERIFY(WriteZip(package, UnsignedRelease({SigningKey()}, 12)));
        QString error;
        QVERIFY2(SignReleasePackage(package, SigningKey(), 12, error), qPrintable(error));
        const PackageCheckResult result = VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()));
        QCOMPARE(result.check, PackageCheck::Verified);
        QCOMPARE(result.release, uint64_t(12));
        // The scope is the executable's own.
        QCOMPARE(result.platform, Own().platform);
        QCOMPARE(result.channel, Own().channel);
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()), 11).check,
                 PackageCheck::Verified);
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey()), 12).check,
                 PackageCheck::ReleaseNumber);
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(OtherSigningKey())).check,
                 PackageCheck::BadSignature);
        // The release file is a listed file like any other.
        QuaZip zip(package);
        QVERIFY(zip.open(QuaZip::mdUnzip));
        QVERIFY(zip.setCurrentFile(kReleaseEntryName));
        QuaZipFile file(&zip);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("12\n"));
        file.close();
        QVERIFY(zip.setCurrentFile(kManifestEntryName));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray manifest = file.readAll();
        QVERIFY(manifest.contains(QByteArray("  ") + kReleaseEntryName + "\n"));
        QVERIFY(manifest.contains(QByteArray("  ") + kScopeEntryName + "\n"));
        file.close();
        // The signature entries, the scope and the release file come first: a download can be judged by
        // its beginning.
        QStringList front = zip.getFileNameList().mid(0, 4);
        QCOMPARE(front,
                 (QStringList{kSignatureEntryName, kManifestEntryName, kScopeEntryName, kReleaseEntryName}));
        zip.close();
        // Signing twice would leave two manifests.
        QVERIFY(!SignReleasePackage(package, SigningKey(), 13, error));
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey())).check, PackageCheck::Verified);
    }

    void signingRefuses_data()
    {
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<bool>("withExecutable"); // an executable that carries the key is added
        QTest::addColumn<QByteArray>("alias");    // a second record of the executable's data
        QTest::addColumn<qulonglong>("release");
        QTest::addColumn<QByteArray>("key");
        const QByteArray none;
        QTest::newRow("line break in a name")
            << Entries{{"a\nb.txt", "x"}} << true << none << 8ull << SigningKey();
        QTest::newRow("no file") << Entries{{"lang/", ""}} << false << none << 8ull << SigningKey();
        QTest::newRow("a manifest already")
            << Entries{{"x", "x"}, {kManifestEntryName, "y"}} << true << none << 8ull << SigningKey();
        QTest::newRow("name shadowing the signature")
            << Entries{{"x", "x"}, {"QUILLMARK.sig", "y"}} << true << none << 8ull << SigningKey();
        QTest::newRow("no key") << Entries{{"x", "x"}} << true << none << 8ull
                                << QByteArray("-----BEGIN PRIVATE KEY-----\n");
        QTest::newRow("a release file already")
            << Entries{{kReleaseEntryName, "9\n"}} << true << none << 8ull << SigningKey();
        QTest::newRow("a release file in another case")
            << Entries{{"quillmark.RELEASE", "9\n"}} << true << none << 8ull << SigningKey();
        QTest::newRow("release number 0") << Entries{{"x", "x"}} << true << none << 0ull << SigningKey();
        // The package says what its program is, never more: that program compares the next release with
        // its own number.
        QTest::newRow("executable built as another release")
            << Entries{{"x", "x"}} << true << none << 9ull << SigningKey();
        QTest::newRow("executable without a release identity")
            << Entries{{"Quillmark", "program " + PublicKeyOfPem(SigningKey()).toHex()}} << false << none
            << 8ull << SigningKey();
        QTest::newRow("executable with two release identities")
            << Entries{{"Quillmark", "program " + PublicKeyOfPem(SigningKey()).toHex() + IdentityOf(8) +
                                         IdentityOf(8, "zz-other")}}
            << false << none << 8ull << SigningKey();
        QTest::newRow("a scope file already") << Entries{{"quillmark.scope", "platform=x\nchannel=y\n"}}
                                              << true << none << 8ull << SigningKey();
        QTest::newRow("an empty folder")
            << Entries{{"x", "x"}, {"plugins/", ""}} << true << none << 8ull << SigningKey();
        QTest::newRow("a second record named as a folder")
            << Entries{{"x", "x"}} << true << QByteArray("extra/") << 8ull << SigningKey();
        QTest::newRow("no executable")
            << Entries{{"readme.txt", "x"}} << false << none << 8ull << SigningKey();
        QTest::newRow("executable without the key")
            << Entries{{"Quillmark", "a program built with another key"}} << false << none << 8ull
            << SigningKey();
        QTest::newRow("windows executable without the key")
            << Entries{{"Quillmark", "key " + PublicKeyOfPem(SigningKey()).toHex() + IdentityOf(8)},
                       {"Quillmark.exe", "MZ built with another key" + IdentityOf(8)}}
            << false << none << 8ull << SigningKey();
    }

    void signingRefuses()
    {
        QFETCH(Entries, entries);
        QFETCH(bool, withExecutable);
        QFETCH(QByteArray, alias);
        QFETCH(qulonglong, release);
        QFETCH(QByteArray, key);
        if (withExecutable) {
            entries.prepend(
                Entry{"Quillmark", "program " + PublicKeyOfPem(SigningKey()).toHex() + IdentityOf(8)});
        }
        const QString package = path("refused.zip");
        QFile::remove(package);
        QVERIFY(WriteZip(package, entries));
        if (!alias.isEmpty()) {
            const QByteArray bytes = zipbytes::WithSecondRecord(ReadAll(package), "Quillmark", alias);
            QVERIFY(!bytes.isEmpty());
            QVERIFY(WriteAll(package, bytes));
        }
        const QByteArray before = ReadAll(package);
        QString error;
        QVERIFY(!SignReleasePackage(package, key, release, error));
        QVERIFY(!error.isEmpty());
        qInfo("%s: %s", QTest::currentDataTag(), qPrintable(error));
        QCOMPARE(ReadAll(package), before);
    }

    // The executable carries its key as the text it was configured with: hex or base64 are both found.
    void signingFindsTheKeyInEitherForm_data()
    {
        QTest::addColumn<QByteArray>("carried");
        const QByteArray key = PublicKeyOfPem(SigningKey());
        QTest::newRow("hex") << key.toHex();
        QTest::newRow("base64") << key.toBase64();
        // Split over two reads of the entry.
        QTest::newRow("hex across a block boundary") << QByteArray(65536 - 30, 'p') + key.toHex();
    }

    void signingFindsTheKeyInEitherForm()
    {
        QFETCH(QByteArray, carried);
        const QString package = path("keyforms.zip");
        QFile::remove(package);
        QVERIFY(WriteZip(package, {{"Quillmark.exe", "MZ" + carried + "rest" + IdentityOf(3)}}));
        QString error;
        QVERIFY2(SignReleasePackage(package, SigningKey(), 3, error), qPrintable(error));
        QCOMPARE(VerifyReleasePackage(package, PublicKeyOfPem(SigningKey())).check, PackageCheck::Verified);
    }

    void decodeKeyText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        const QByteArray key = PublicKeyOfPem(SigningKey());
        QTest::newRow("hex") << key.toHex() << true;
        QTest::newRow("upper hex") << key.toHex().toUpper() << true;
        QTest::newRow("base64") << key.toBase64() << true;
        QTest::newRow("63 digits") << key.toHex().left(63) << false;
        QTest::newRow("66 digits") << key.toHex() + "00" << false;
        QTest::newRow("not hex") << QByteArray(64, 'g') << false;
        QTest::newRow("base64 of 33 bytes") << (key + 'x').toBase64() << false;
        QTest::newRow("base64 without padding") << key.toBase64().left(43) << false;
        QTest::newRow("base64 with a space inside") << key.toBase64().insert(10, ' ') << false;
        QTest::newRow("empty") << QByteArray() << false;
    }

    void decodeKeyText()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QCOMPARE(DecodeReleaseKeyText(text), valid ? PublicKeyOfPem(SigningKey()) : QByteArray());
    }

    // This executable is built with the test key of the end-to-end test: the install takes what that key
    // signed and refuses anything else before a file of it is written.
    void installRequiresTheBuiltInKey_data()
    {
        QTest::addColumn<int>("signing");
        QTest::addColumn<bool>("installed");
        QTest::newRow("signed with the built-in key") << 0 << true;
        QTest::newRow("unsigned") << 1 << false;
        QTest::newRow("signed with another key") << 2 << false;
    }

    void installRequiresTheBuiltInKey()
    {
        QFETCH(int, signing);
        QFETCH(bool, installed);
        QVERIFY(BuiltInReleaseKey().present);
        QCOMPARE(BuiltInReleaseKey().key.size(), kEd25519PublicKeyBytes);
        const QByteArray testKey = TestKey();
        QCOMPARE(PublicKeyOfPem(testKey), BuiltInReleaseKey().key);

        AppFolder app;
        const QByteArray newProgram = "new program " + PublicKeyOfPem(testKey).toHex() + " " +
                                      PublicKeyOfPem(SigningKey()).toHex() +
                                      IdentityOf(TEST_PROGRAM_RELEASE + 1);
        QVERIFY(WriteZip(app.package, {{app.exeName, newProgram}, {"readme.txt", "notes"}}));
        QString error;
        if (signing == 0) {
            QVERIFY(SignReleasePackage(app.package, testKey, TEST_PROGRAM_RELEASE + 1, error));
        } else if (signing == 2) {
            QVERIFY(SignReleasePackage(app.package, SigningKey(), TEST_PROGRAM_RELEASE + 1, error));
        }
        const InstallResult result = InstallPackage(app.request(newProgram));
        if (installed) {
            QCOMPARE(int(result), int(InstallResult::Installed));
            QCOMPARE(ReadAll(app.exe), newProgram);
            QCOMPARE(ReadAll(app.dir.filePath("readme.txt")), QByteArray("notes"));
        } else {
            QCOMPARE(int(result), int(InstallResult::Rejected));
            QCOMPARE(ReadAll(app.exe), QByteArray("old program"));
            QCOMPARE(QDir(app.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                     QStringList{app.exeName});
        }
    }

    // Rollback: this executable is release TEST_PROGRAM_RELEASE. A package signed with its key is taken
    // only with a higher release number; anything else is refused before a file of it is written.
    void releaseNumberDecides_data()
    {
        QTest::addColumn<QByteArray>("releaseFile"); // null: none in the package
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QByteArray>("scopeFile"); // null: this program's scope
        const auto row = [](const char *name, const QByteArray &release, bool installed,
                            const QByteArray &scope = QByteArray()) {
            QTest::newRow(name) << release << installed << scope;
        };
        const QByteArray own = QByteArray::number(TEST_PROGRAM_RELEASE);
        const QByteArray next = QByteArray::number(TEST_PROGRAM_RELEASE + 1);
        // Scope: a genuine release signed with the same key, but for another platform or channel.
        row("another platform", next + "\n", false, ScopeText("zz-other", Own().channel));
        row("another channel", next + "\n", false, ScopeText(Own().platform, "beta"));
        row("no scope", next + "\n", false, QByteArray(""));
        row("scope with CR LF", next + "\n", false,
            "platform=" + QByteArray::fromStdString(Own().platform) +
                "\r\nchannel=" + QByteArray::fromStdString(Own().channel) + "\r\n");
        row("higher", next + "\n", true);
        row("much higher", "123456789012345678\n", true);
        row("equal", own + "\n", false);
        row("lower", QByteArray::number(TEST_PROGRAM_RELEASE - 1) + "\n", false);
        row("missing", QByteArray(), false);
        row("empty", "", false);
        row("without its line end", next, false);
        row("CR LF", next + "\r\n", false);
        row("leading zero", "0" + next + "\n", false);
        row("blank in front", " " + next + "\n", false);
        row("sign in front", "+" + next + "\n", false);
        row("two lines", next + "\n\n", false);
        row("19 digits", "1234567890123456789\n", false);
        row("zero", "0\n", false);
        row("not a number", "next\n", false);
    }

    void releaseNumberDecides()
    {
        QFETCH(QByteArray, releaseFile);
        QFETCH(bool, installed);
        QFETCH(QByteArray, scopeFile);
        QCOMPARE(Own().release, uint64_t(TEST_PROGRAM_RELEASE));
        AppFolder app;
        QVERIFY(
            WriteAll(app.dir.filePath("Quillmark.release"), QByteArray::number(TEST_PROGRAM_RELEASE) + "\n"));
        const QByteArray newProgram = "new program";
        Entries files = {{app.exeName, newProgram}, {"readme.txt", "notes"}};
        if (!releaseFile.isNull()) {
            files.append(Entry{kReleaseEntryName, releaseFile});
        }
        if (scopeFile.isNull()) {
            files.append(OwnScope());
        } else if (!scopeFile.isEmpty()) {
            files.append(Entry{kScopeEntryName, scopeFile});
        }
        QVERIFY(WriteSignedPackage(app.package, files, ManifestOf(files), TestKey()));
        QStringList left = app.entries();
        const InstallResult result = InstallPackage(app.request(newProgram));
        QCOMPARE(int(result), int(installed ? InstallResult::Installed : InstallResult::Rejected));
        QCOMPARE(ReadAll(app.exe), installed ? newProgram : QByteArray("old program"));
        QCOMPARE(ReadAll(app.dir.filePath("Quillmark.release")),
                 installed ? releaseFile : QByteArray::number(TEST_PROGRAM_RELEASE) + "\n");
        if (!installed) {
            left.removeAll("Quillmark.zip");
            QCOMPARE(app.entries(), left);
        }
    }

    // What is unpacked is what was checked: a package put in its place after the check changes nothing.
    void packageReplacedAfterTheCheckIsNotWhatIsUnpacked()
    {
        AppFolder app;
        const QByteArray newProgram =
            "new program " + PublicKeyOfPem(TestKey()).toHex() + IdentityOf(TEST_PROGRAM_RELEASE + 1);
        QVERIFY(WriteZip(app.package, {{app.exeName, newProgram}, {"readme.txt", "signed notes"}}));
        QString error;
        QVERIFY(SignReleasePackage(app.package, TestKey(), TEST_PROGRAM_RELEASE + 1, error));
        const QString swapped = path("swapped.zip");
        QVERIFY(WriteZip(
            swapped,
            {{app.exeName, newProgram}, {"readme.txt", "unsigned notes"}, {"lib/evil.so", "unchecked"}}));
        InstallRequest request = app.request(newProgram);
        bool replaced = false;
        request.checked = [&] { replaced = QFile::remove(app.package) && QFile::copy(swapped, app.package); };
        QCOMPARE(int(InstallPackage(request)), int(InstallResult::Installed));
#ifdef _WIN32
        // Windows deletes no file that is open: the package cannot even be replaced while it is unpacked.
        QVERIFY(!replaced);
#else
        QVERIFY(replaced);
#endif
        QCOMPARE(ReadAll(app.exe), newProgram);
        QCOMPARE(ReadAll(app.dir.filePath("readme.txt")), QByteArray("signed notes"));
        QVERIFY(!QFile::exists(app.dir.filePath("lib")));
    }

    void releaseTool()
    {
        const QString tool = QStringLiteral(RELEASE_TOOL);
        const QString key = path("release.pem");
        QProcess p;
        p.start(tool, {"keygen", key});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        const QByteArray publicHex = p.readAllStandardOutput().trimmed();
        QCOMPARE(publicHex.size(), 64);
#ifndef _WIN32 // Windows keeps a file private through its folder's access list, not through mode bits
        QCOMPARE(QFile::permissions(key) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
#endif
        const QByteArray pem = ReadAll(key);

        // An existing key is never overwritten.
        p.start(tool, {"keygen", key});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(ReadAll(key), pem);

        p.start(tool, {"pubkey", key});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.readAllStandardOutput().trimmed(), publicHex);

        const QString package = path("tool.zip");
        QVERIFY(WriteZip(package, UnsignedRelease({pem}, 41)));
        p.start(tool, {"verify", QString::fromLatin1(publicHex), package});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        // Without a release number, or with one that is no number, nothing is signed.
        for (const QStringList &arguments :
             {QStringList{"sign", key, package}, QStringList{"sign", "--release", "0x10", key, package}}) {
            p.start(tool, arguments);
            QVERIFY(p.waitForFinished(30000));
            QVERIFY(p.exitCode() != 0);
        }
        // The executable was built as release 41: no other number is signed for it.
        p.start(tool, {"sign", "--release", "42", key, package});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardError().contains("built as release 41, not 42"));
        p.start(tool, {"sign", "--release", "41", key, package});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!p.readAllStandardError().contains("warning"));
        const QByteArray base64 = QByteArray::fromHex(publicHex).toBase64();
        p.start(tool, {"verify", QString::fromLatin1(base64), package});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardOutput().trimmed().replace("\r\n", "\n"),
                 "verified: release 41\nfor " + QByteArray::fromStdString(Own().platform) + ", channel " +
                     QByteArray::fromStdString(Own().channel));
        QCOMPARE(VerifyReleasePackage(package, QByteArray::fromHex(publicHex)).check, PackageCheck::Verified);
        p.start(tool, {"verify", QString::fromLatin1(PublicKeyOfPem(SigningKey()).toHex()), package});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        p.start(tool, {"sign", key});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 2);
#ifndef _WIN32
        // A key file that others may read signs all the same, with a warning.
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        const QString second = path("tool2.zip");
        QVERIFY(WriteZip(second, UnsignedRelease({pem}, 41)));
        p.start(tool, {"sign", "--release", "41", key, second});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardError().contains("warning: " + key.toLocal8Bit() +
                                                  " can be read by other users"));
#endif
    }

    // A package signed for another platform or channel, or as an older release, is refused by its first
    // bytes while it downloads, long before its end, without a word to the user, and nothing changes. One
    // laid out otherwise is fetched whole and refused by the whole check.
    void foreignPackageIsRefusedByItsFront_data()
    {
        QTest::addColumn<QByteArray>("identity"); // the executable's; empty: not signed by the tool
        QTest::addColumn<bool>("atTheFront");
        QTest::newRow("another platform") << IdentityOf(TEST_PROGRAM_RELEASE + 1, "zz-other") << true;
        QTest::newRow("another channel") << IdentityOf(TEST_PROGRAM_RELEASE + 1, "", "beta") << true;
        QTest::newRow("an older release") << IdentityOf(TEST_PROGRAM_RELEASE - 1) << true;
        QTest::newRow("laid out otherwise") << QByteArray() << false;
    }
    void foreignPackageIsRefusedByItsFront()
    {
        QFETCH(QByteArray, identity);
        QFETCH(bool, atTheFront);
        const QByteArray testKey = TestKey();
        AppFolder app;
        // A large release that does not compress: its data would take long to arrive on a slow line.
        QByteArray filler(1 << 20, '\0');
        quint32 x = 99;
        for (char &c : filler) {
            x = x * 1103515245u + 12345u;
            c = char(x >> 16);
        }
        const QByteArray newProgram = "program " + PublicKeyOfPem(testKey).toHex() + identity;
        const Entries files = {{app.exeName, newProgram}, {"data.bin", filler}};
        const QString package = path("foreign.zip");
        QFile::remove(package);
        if (identity.isEmpty()) {
            // Signed, but with the signature at the end, for another platform.
            const Entries listed = files + Entries{{kReleaseEntryName, "99\n"},
                                                   {kScopeEntryName, ScopeText("zz-other", Own().channel)}};
            QVERIFY(WriteSignedPackage(package, listed, ManifestOf(listed), testKey));
        } else {
            QVERIFY(WriteZip(package, files));
            const uint64_t release =
                identity.mid(identity.indexOf("release=") + 8).split(';')[0].toULongLong();
            QString error;
            QVERIFY2(SignReleasePackage(package, testKey, release, error), qPrintable(error));
        }
        const std::string served = ReadAll(package).toStdString();
        LoopbackHttpServer server([&](const std::string &) {
            return LoopbackHttpServer::Text(
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(served.size()) + "\r\n\r\n" + served);
        });
        QVERIFY(server.listening());
        const QStringList before = app.entries();

        UpdateEnvironment env;
        env.server = [&](bool) {
            return UpdateServer{"127.0.0.1", "/v", "http://127.0.0.1:" + std::to_string(server.port()) + "/"};
        };
        env.versionRequest = [&](const std::string &, const std::string &, std::string &reply) {
            reply = "{\"Quillmark\":\"" + Md5Hex(newProgram) + "\"}";
            return 0;
        };
        size_t seen = 0;
        env.download = [&](const char *url, std::FILE *file, const DownloadWatch &watch) {
            return DownloadIntoFile(url, file, DefaultDownloadLimits(), nullptr,
                                    [&](const char *data, size_t n) {
                                        seen += n;
                                        return watch(data, n);
                                    });
        };
        env.now = [] { return int64_t(1); };
        env.sleep = [](unsigned) {};
        bool balloon = false;
        QObject context;
        env.balloonContext = &context;
        env.showBalloon = [&](const QString &, const QString &, QSystemTrayIcon::MessageIcon, int) {
            balloon = true;
        };
        env.exePath = app.exe.toStdString();
        env.appDir = app.dir.path().toStdString() + "/";
        env.packagePath = app.package.toStdString();
        QCOMPARE(int(RunUpdateCheck(env)), int(UpdateOutcome::PackageRejected));
        QCoreApplication::processEvents();
        qInfo("%s: %zu of %zu bytes fetched", QTest::currentDataTag(), seen, served.size());
        QCOMPARE(seen < served.size() / 10, atTheFront);
        QVERIFY(!balloon);
        QCOMPARE(app.entries(), before);
        QCOMPARE(ReadAll(app.exe), QByteArray("old program"));
    }

    // The private key is the owner's alone from the moment its file exists, whatever the umask.
    void keyFileIsOwnerOnlyUnderAPermissiveUmask()
    {
#ifdef _WIN32
        QSKIP("the umask is POSIX's");
#endif
        const QString key = path("permissive.pem");
        QProcess p;
        p.start("/bin/sh",
                {"-c", "umask 000 && exec \"$0\" keygen \"$1\"", QStringLiteral(RELEASE_TOOL), key});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QFile::permissions(key) & ~(QFile::ReadUser | QFile::WriteUser),
                 QFile::ReadOwner | QFile::WriteOwner);
    }
};

QTEST_GUILESS_MAIN(SignatureTest)
#include "update_signature_test.moc"
