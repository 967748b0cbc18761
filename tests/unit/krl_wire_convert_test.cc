/*
 * Checks the conversions between wire messages and the library's own classes: environments,
 * storage configurations in both directions, login credentials and agent error codes. The
 * environment cases build a message with containerEnv, pass it through envFromWire and read the
 * container number with veidOf. Holders and outputs are often filled beforehand, so that a
 * conversion which should leave them alone, or should reset them, shows it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "krl/krl_request_handler.h"
#include "krl/wire_convert.h"

namespace {

// The text goes into both the eid and the text field, and no VEID value is set. So "101" gives the
// eid "e-101", and a container number can only come from the text.
krl::wire::Env containerEnv(const std::string& text) {
    krl::wire::Env env;
    env.set_eid("e-" + text);
    env.set_parent_eid("root");
    env.set_type("calvento");
    env.set_text(text);
    env.mutable_config()->set_name("web");
    (*env.mutable_config()->mutable_values())["NAME"] = "web";
    return env;
}

// Returns the result code and leaves the number in veid, so a caller can preset veid and see
// whether a failed read touched it.
int32_t veidOf(const KRLEnvPtr& env, int32_t& veid) { return KRAEnvConfig(env->getConfig()).getVeid(veid); }

TEST(WireConvert, ContainerNumberComesFromVeidElseFromTheCtid) {
    int32_t veid = -1;
    KRLEnvPtr byCtid = envFromWire(containerEnv("101"));
    EXPECT_EQ(byCtid->getEID().toString(), "e-101");
    EXPECT_EQ(byCtid->getParentEID().toString(), "root");
    EXPECT_EQ(byCtid->toString(), "101");
    EXPECT_EQ(veidOf(byCtid, veid), KRL_OK);
    EXPECT_EQ(veid, 101);

    // A VEID in the configuration wins over the text: 205 comes out although the text still says
    // 101.
    krl::wire::Env configured = containerEnv("101");
    (*configured.mutable_config()->mutable_values())["VEID"] = "205";
    EXPECT_EQ(veidOf(envFromWire(configured), veid), KRL_OK);
    EXPECT_EQ(veid, 205);

    // A node is no container: it has no number.
    krl::wire::Env node;
    node.set_eid("root");
    node.set_type("node");
    node.set_text("hn1");
    // The read above left 205 here; with a known value back in place, the last check proves that a
    // refused read writes nothing.
    veid = -1;
    EXPECT_EQ(veidOf(envFromWire(node), veid), KRL_NOT_SET);
    EXPECT_EQ(veid, -1);
}

TEST(WireConvert, VeidTextsThatAreNoContainerNumber) {
    // The whole text has to be a number that fits: "12a" is not cut to 12, 2147483648 is one above
    // the int32_t maximum, and the twenty digits overflow even 64 bits.
    for (const char* text : {"", "abc", "-1", "12a", "2147483648", "99999999999999999999"}) {
        int32_t veid = 7;
        EXPECT_EQ(veidOf(envFromWire(containerEnv(text)), veid), KRL_NOT_SET) << text;
        EXPECT_EQ(veid, 7) << text;
    }
    // The largest int32_t is still accepted, which puts the limit exactly between 2147483647 and
    // 2147483648.
    int32_t veid = 0;
    EXPECT_EQ(veidOf(envFromWire(containerEnv("2147483647")), veid), KRL_OK);
    EXPECT_EQ(veid, 2147483647);
}

TEST(WireConvert, UnsetPropertiesLeaveTheHolderAsItWas) {
    KRLEnvPtr env = envFromWire(containerEnv("101"));
    KRLOptionalProperty<std::string> holder;
    // A getter that reports KRL_NOT_SET keeps this old value, so callers must go by isSet or the
    // result code, not by the value.
    holder.value = "previous";
    EXPECT_EQ(env->getConfig()->getHostname(holder), KRL_NOT_SET);
    EXPECT_FALSE(holder.isSet);
    EXPECT_EQ(holder.value, "previous");
    EXPECT_EQ(env->getConfig()->getName(holder), KRL_OK);
    EXPECT_TRUE(holder.isSet);
    EXPECT_EQ(holder.value, "web");
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    EXPECT_EQ(env->getConfig()->getAddresses(addresses), KRL_NOT_SET);
}

TEST(WireConvert, StoragePasswordTravelsOnlyWhenSet) {
    KRLDSConfiguration configuration;
    configuration.kind = KRL_DS_KIND_SHARE;
    configuration.path = "//srv/share";
    configuration.authName.setLogin("backup");
    krl::wire::DSConfiguration wire;
    dsConfigurationToWire(configuration, wire);
    EXPECT_EQ(wire.kind(), KRL_DS_KIND_SHARE);
    EXPECT_EQ(wire.path(), "//srv/share");
    EXPECT_TRUE(wire.auth().has_login());
    EXPECT_EQ(wire.auth().login(), "backup");
    // The flag tells an unset password from an empty one, as the text field is empty in both
    // cases.
    EXPECT_FALSE(wire.has_password());
    EXPECT_EQ(wire.auth().password(), "");

    configuration.setPassword("s3cret");
    dsConfigurationToWire(configuration, wire);
    EXPECT_TRUE(wire.has_password());
    EXPECT_EQ(wire.auth().password(), "s3cret");

    // Read back: the login comes as sent, a login that is not set stays unset, and no password comes back.
    KRLDSConfiguration read;
    dsConfigurationFromWire(wire, read);
    EXPECT_EQ(read.path, "//srv/share");
    EXPECT_EQ(read.authName.getLogin(), "backup");
    EXPECT_FALSE(read.hasPassword());
    // The holder still has "backup" from the first conversion, so this also shows that an unset
    // login is removed and not merely skipped.
    wire.mutable_auth()->set_has_login(false);
    wire.mutable_auth()->clear_login();
    dsConfigurationFromWire(wire, read);
    EXPECT_FALSE(read.authName.hasLogin());
}

TEST(WireConvert, CredentialsLeaveNoPasswordInTheMessage) {
    krl::wire::AuthName wire;
    wire.set_has_login(true);
    wire.set_login("once-7f");
    wire.set_password("one-time-secret");
    KRLAuthName name;
    authNameFromWire(wire, name);
    EXPECT_EQ(name.getLogin(), "once-7f");
    EXPECT_EQ(name.getPassword(), "one-time-secret");
    // The conversion moves the secret out of the message it was given, so a second conversion of
    // that message would find no password.
    EXPECT_EQ(wire.password(), "");
}

TEST(WireConvert, AnAgentsErrorCodeNeverReadsAsOneOfTheLibrarysOutcomes) {
    struct Case {
        int32_t wire;
        int32_t handler;
    };
    // The first group passes through unchanged and the rest folds into KRL_ERR_FAILED. An agent
    // that sends KRL_ERR_TIMEOUT thus reads as a plain failure, and a handler that sees
    // KRL_ERR_TIMEOUT knows the library itself reported it.
    const Case cases[] = {
        {KRL_ERR_FAILED, KRL_ERR_FAILED},
        {KRL_ERR_CANCELLED, KRL_ERR_CANCELLED},
        {KRL_ERR_ACCESS_DENIED, KRL_ERR_ACCESS_DENIED},
        {KRL_ERR_UNKNOWN_OPERATION, KRL_ERR_UNKNOWN_OPERATION},
        {KRL_ERR_INVALID_ARGUMENT, KRL_ERR_INVALID_ARGUMENT},
        {KRL_ERR_NOT_FOUND, KRL_ERR_NOT_FOUND},
        {KRL_ERR_BUSY, KRL_ERR_BUSY},
        // Outcomes only the library itself reports.
        {KRL_ERR_TIMEOUT, KRL_ERR_FAILED},
        {KRL_ERR_BROKEN, KRL_ERR_FAILED},
        {KRL_ERR_DISCONNECTED, KRL_ERR_FAILED},
        {KRL_ERR_UNREACHABLE, KRL_ERR_FAILED},
        // Success is no error code; unknown codes (a newer agent's) are plain failures.
        {0, KRL_ERR_FAILED},
        {1, KRL_ERR_FAILED},
        {-12, KRL_ERR_FAILED},
        {INT32_MIN, KRL_ERR_FAILED},
    };
    for (const Case& c : cases) EXPECT_EQ(errorCodeFromWire(c.wire), c.handler) << c.wire;
}

}  // namespace
