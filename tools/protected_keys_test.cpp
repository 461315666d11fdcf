// Keys that are never in the clear: encrypted PEM files, and keys in a
// PKCS#11 token (SoftHSM, with a token this test makes), used by every
// command that signs.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tools/test_keys.h"
#include "tools/tool_run.h"

namespace tamsel::tool {
namespace {

ToolRun run(const std::string& arguments) { return run_tool(arguments, true); }

class ProtectedKeys : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        char pattern[] = "/tmp/tamsel-keys-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        write("doc.toml", "schema = 1\n[[item]]\nid = 1\ntype = \"update\"\nversion = \"2.0.0\"\nen = [\"t\", \"x\"]\n"
                          "[download]\nversion = \"2.0.0\"\nurl = \"https://localhost/tamsel/files/s.exe\"\n"
                          "sha256 = \"" + std::string(64, 'a') + "\"\nsize = 9\n");
        write("setup.exe", "MZ setup");
        const std::string document = read_text(at("doc.toml"));
        write("feed.toml", feed_answer(sign_document(test_key("working").get(), document).value(), document));
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string& name) const { return (dir / name).string(); }
    // Private to the owner, as a passphrase or PIN file must be.
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(at(name), std::ios::binary) << bytes;
        std::filesystem::permissions(at(name), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // Each signing command with that key and those secret options; the
    // answer it writes ends up in at("out").
    struct Signer {
        const char* name;
        std::function<std::string(const ProtectedKeys&, const std::string& key, const std::string& secret)> command;
    };
    static std::vector<Signer> signers() {
        return {
            {"sign", [](const ProtectedKeys& t, const std::string& key, const std::string& secret) {
                 return "sign " + key + " " + t.at("doc.toml") + " " + t.at("out") + secret;
             }},
            {"stop", [](const ProtectedKeys& t, const std::string& key, const std::string& secret) {
                 return "stop " + key + " --feed " + t.at("feed.toml") + " --versions 2.0.0 --out " + t.at("out") + secret +
                        t.client;
             }},
            {"withdraw", [](const ProtectedKeys& t, const std::string& key, const std::string& secret) {
                 return "withdraw " + key + " --feed " + t.at("feed.toml") + " --out " + t.at("out") + secret + t.client;
             }},
            {"publish", [](const ProtectedKeys& t, const std::string& key, const std::string& secret) {
                 std::filesystem::remove_all(t.at("publish"));
                 return "publish --key " + key + " --setup " + t.at("setup.exe") +
                        " --version 2.0.0 --files-prefix https://localhost/tamsel/files/ --news en T X --out " +
                        t.at("publish") + secret + t.client + " && cp " + t.at("publish") + "/tamsel/news.toml " + t.at("out");
             }},
        };
    }
    // The client the order commands judge for: the test working key and
    // the key under test as its reserve key.
    std::string client;
    // Which key verifies the answer each signer wrote with that key.
    void expect_every_signer(const std::string& key, const std::string& secret, const std::string& public_hex,
                             const std::string& as) {
        client = " --working " + keys_dir + "test-only-working.hex --reserve " + public_hex;
        for (const Signer& signer : signers()) {
            std::filesystem::remove(at("out"));
            const ToolRun signing = run(signer.command(*this, key, secret));
            EXPECT_EQ(signing.status, 0) << signer.name << ": " << signing.output;
            const ToolRun verified = run("verify " + at("out") + " " + keys_dir + "test-only-working.hex " + public_hex);
            EXPECT_EQ(verified.output, as + "\n") << signer.name;
        }
    }
};

TEST_F(ProtectedKeys, EncryptedPemWithRightAndWrongPassphrase) {
    write("passphrase", "correct horse battery staple\n");
    write("wrong", "correct horse battery stapler\n");
    ::setenv("TAMSEL_TEST_PASSPHRASE", "correct horse battery staple", 1);
    ::setenv("TAMSEL_TEST_WRONG", "Correct horse battery staple", 1);

    const ToolRun keygen = run("keygen --encrypt --passphrase-file " + at("passphrase") + " " + at("key.pem"));
    ASSERT_EQ(keygen.status, 0) << keygen.output;
    write("key.hex", keygen.output);
    const std::string pem = read_text(at("key.pem"));
    EXPECT_TRUE(pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << pem;
    // PBKDF2-HMAC-SHA256 with 600,000 (0x0927C0) iterations.
    EXPECT_EQ(std::system(("openssl asn1parse -in " + at("key.pem") +
                           " | grep -q ':0927C0' && openssl asn1parse -in " + at("key.pem") + " | grep -q hmacWithSHA256")
                              .c_str()),
              0);
    EXPECT_EQ(run("public-key " + at("key.pem") + " --passphrase-env TAMSEL_TEST_PASSPHRASE").output, keygen.output);

    // The passphrase opens the key from a file (above: from the environment)
    // for every command; each opening costs the 600,000 iterations once.
    expect_every_signer(at("key.pem"), " --passphrase-file " + at("passphrase"), at("key.hex"), "reserve");

    struct Refusal {
        std::string arguments;
        const char* reason;
        int status;
    };
    const std::string sign = "sign " + at("key.pem") + " " + at("doc.toml") + " " + at("refused");
    const Refusal refusals[] = {
        {sign + " --passphrase-file " + at("wrong"), "passphrase does not open", 3},
        {sign + " --passphrase-env TAMSEL_TEST_WRONG", "passphrase does not open", 3},
        {sign, "give --passphrase-file or --passphrase-env", 3},
        {sign + " --passphrase-env TAMSEL_TEST_UNSET", "is not set", 3},
        {sign + " --passphrase-file " + at("none"), "cannot read", 3},
        {sign + " --passphrase 'correct horse battery staple'", "unknown option --passphrase", 2},
        {"keygen --encrypt " + at("other.pem"), "give --passphrase-file or --passphrase-env", 3},
        {"keygen --passphrase-file " + at("passphrase") + " " + at("other.pem"), "not --encrypt", 2},
    };
    for (const Refusal& row : refusals) {
        const ToolRun refused = run(row.arguments + " < /dev/null");
        EXPECT_EQ(refused.status, row.status) << row.arguments;
        EXPECT_NE(refused.output.find(row.reason), std::string::npos) << row.arguments << ": " << refused.output;
    }
    EXPECT_FALSE(std::filesystem::exists(at("refused")));
    EXPECT_FALSE(std::filesystem::exists(at("other.pem")));
}

// A token in a folder of the test's own, found through SOFTHSM2_CONF, with a
// P-256 key pair made inside it.
TEST_F(ProtectedKeys, Pkcs11TokenKeySignsForEveryCommand) {
    const std::string module = "/usr/lib/softhsm/libsofthsm2.so";
    ASSERT_TRUE(std::filesystem::exists(module)) << "softhsm2 is not installed (scripts/install-deps.sh)";
    std::filesystem::create_directories(dir / "tokens");
    write("softhsm2.conf", "directories.tokendir = " + at("tokens") + "\nobjectstore.backend = file\nlog.level = ERROR\n");
    ::setenv("SOFTHSM2_CONF", at("softhsm2.conf").c_str(), 1);
    const std::string make_token =
        "softhsm2-util --init-token --free --label tamsel-test --pin 24680 --so-pin 13579 >/dev/null && "
        "pkcs11-tool --module " + module + " --token-label tamsel-test --login --pin 24680 --keypairgen "
        "--key-type EC:prime256v1 --label reserve --id 01 >/dev/null 2>&1";
    ASSERT_EQ(std::system(make_token.c_str()), 0) << make_token;
    write("pin", "24680\n");
    write("wrong-pin", "24681\n");
    const std::string uri = "'pkcs11:token=tamsel-test;object=reserve;type=private?module-path=" + module + "'";

    const ToolRun public_key = run("public-key " + uri + " --passphrase-file " + at("pin"));
    ASSERT_EQ(public_key.status, 0) << public_key.output;
    ASSERT_EQ(public_key.output.size(), 129u) << public_key.output;
    write("token.hex", public_key.output);
    expect_every_signer(uri, " --passphrase-file " + at("pin"), at("token.hex"), "reserve");

    const ToolRun wrong = run("sign " + uri + " " + at("doc.toml") + " " + at("refused") + " --passphrase-file " +
                              at("wrong-pin"));
    EXPECT_EQ(wrong.status, 3);
    EXPECT_NE(wrong.output.find("PIN is wrong"), std::string::npos) << wrong.output;
    const ToolRun no_pin = run("sign " + uri + " " + at("doc.toml") + " " + at("refused"));
    EXPECT_EQ(no_pin.status, 3);
    EXPECT_EQ(no_pin.output.find("Enter PKCS#11 token PIN"), std::string::npos) << no_pin.output;
    const ToolRun missing = run("sign 'pkcs11:token=tamsel-test;object=nothing;type=private?module-path=" + module +
                                "' " + at("doc.toml") + " " + at("refused") + " --passphrase-file " + at("pin"));
    EXPECT_EQ(missing.status, 3);
    EXPECT_FALSE(std::filesystem::exists(at("refused")));
    ::unsetenv("SOFTHSM2_CONF");
}

}  // namespace
}  // namespace tamsel::tool
