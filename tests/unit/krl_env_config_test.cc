/*
 * Checks typed reading of a container's settings. KRLEnvConfig holds the name, the addresses and a
 * map of raw values; KRAEnvConfig is built on a shared pointer to it and adds getters for flags,
 * lists, templates and resources. A getter that finds its key fills the caller's holder and
 * returns KRL_OK, otherwise it returns KRL_NOT_SET. The tests go from a full configuration to a
 * renumbered copy and then to missing and unreadable keys.
 */
#include "krl/krl_env_config.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

boost::shared_ptr<const KRLEnvConfig> configOf(const std::map<std::string, std::string>& values,
                                               std::vector<std::string> addresses = {}) {
    return boost::make_shared<const KRLEnvConfig>("web", "", std::move(addresses), values);
}

// Joins name and version with a bar, so that an empty version stays visible, as in "php|".
std::vector<std::string> templateTexts(const std::vector<KRATemplate>& templates) {
    std::vector<std::string> texts;
    for (const KRATemplate& t : templates) texts.push_back(t.name + "|" + t.version);
    return texts;
}

TEST(KRAEnvConfig, ReadsTheKeysOfAContainerConfiguration) {
    auto config = configOf({{"DESCRIPTION", ""},
                            {"NAMESERVER", " 8.8.8.8 \t1.1.1.1 "},
                            {"OFFLINE_MANAGEMENT", "yes"},
                            {"OFFLINE_SERVICE", "web ssh web"},
                            {"ONBOOT", "no"},
                            {"OSTEMPLATE", "centos/7/x86_64"},
                            {"TEMPLATES", "mod_perl/2.0 php"},
                            {"VE_ROOT", "/vz/root/$VEID"},
                            {"DISTRIBUTION", "centos"},
                            {"VEID", "101"},
                            {"kmemsize", "1:2"},
                            {"DISKSPACE", "10G"}},
                           {"10.0.0.1", "10.0.0.2"});
    KRAEnvConfig container(config);

    KRLOptionalProperty<std::string> text;
    EXPECT_EQ(config->getDescription(text), KRL_OK);  // set, though empty
    EXPECT_TRUE(text.isSet);
    EXPECT_EQ(text.value, "");
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    ASSERT_EQ(config->getAddresses(addresses), KRL_OK);
    ASSERT_EQ(addresses.value.size(), 2u);
    EXPECT_EQ(addresses.value[1].address, "10.0.0.2");
    KRLOptionalProperty<std::vector<std::string>> nameservers;
    ASSERT_EQ(config->getNameservers(nameservers), KRL_OK);
    // The raw value has blanks at both ends and a space with a tab in the middle, and none of them
    // may produce an empty entry.
    EXPECT_EQ(nameservers.value, (std::vector<std::string>{"8.8.8.8", "1.1.1.1"}));

    KRLOptionalProperty<bool> flag;
    ASSERT_EQ(container.getOfflineManagement(flag), KRL_OK);
    EXPECT_TRUE(flag.value);
    // The holder still has true from the read before, so the getter has to store the false and not
    // just leave the value alone.
    ASSERT_EQ(container.getOnBoot(flag), KRL_OK);
    EXPECT_FALSE(flag.value);
    KRLOptionalProperty<std::set<std::string>> services;
    ASSERT_EQ(container.getOfflineServices(services), KRL_OK);
    // The raw list is "web ssh web"; the set drops the repeated name.
    EXPECT_EQ(services.value, (std::set<std::string>{"ssh", "web"}));
    KRLOptionalProperty<KRATemplate> osTemplate;
    ASSERT_EQ(container.getOsTemplate(osTemplate), KRL_OK);
    // Only the first slash separates name from version: "centos/7/x86_64" gives centos and
    // 7/x86_64.
    EXPECT_EQ(templateTexts({osTemplate.value}), std::vector<std::string>{"centos|7/x86_64"});
    KRLOptionalProperty<std::vector<KRATemplate>> templates;
    ASSERT_EQ(container.getTemplates(templates), KRL_OK);
    // A template without a slash is still valid and gets an empty version.
    EXPECT_EQ(templateTexts(templates.value), (std::vector<std::string>{"mod_perl|2.0", "php|"}));
    ASSERT_EQ(container.getVERootVar(text), KRL_OK);
    // The variable in the path comes back as written; this getter does not put the number in its
    // place.
    EXPECT_EQ(text.value, "/vz/root/$VEID");
    KRLOptionalProperty<KRADistribution> distribution;
    ASSERT_EQ(container.getDistribution(distribution), KRL_OK);
    EXPECT_EQ(distribution.value.name, "centos");

    // Every key no other getter reads is a resource setting, by key; VEID is the container's number.
    KRLOptionalProperty<std::set<KRLQoS>> qoses;
    ASSERT_EQ(container.getQoSes(qoses), KRL_OK);
    std::vector<std::string> settings;
    for (const KRLQoS& qos : qoses.value) settings.push_back(qos.id + "=" + qos.toString());
    // Of the twelve keys in the map only these two are left. DISKSPACE comes first because capital
    // letters sort before small ones in byte order.
    EXPECT_EQ(settings, (std::vector<std::string>{"DISKSPACE=10G", "kmemsize=1:2"}));
}

TEST(KRAEnvConfig, ACopyGetsItsOwnConfigurationWhenItsVeidIsSet) {
    auto shared = boost::make_shared<const KRLEnvConfig>(
        "web", "web.local", std::vector<std::string>{"10.0.0.1"},
        std::map<std::string, std::string>{{"VEID", "101"}, {"ONBOOT", "yes"}});
    KRAEnvConfig original(shared);
    KRAEnvConfig copy = original;
    // The configuration is shared with the original and is const, so the new number has to go into
    // one that belongs to the copy. The checks below find 250 in the copy, and still 101 in the
    // original and in the shared map.
    copy.setVeid(250);
    // A copy of the copy, which shows that the new number survives further copying.
    boost::shared_ptr<KRAEnvConfig> held = boost::make_shared<KRAEnvConfig>(copy);
    int32_t veid = 0;
    ASSERT_EQ(held->getVeid(veid), KRL_OK);
    EXPECT_EQ(veid, 250);
    ASSERT_EQ(original.getVeid(veid), KRL_OK);
    EXPECT_EQ(veid, 101);
    EXPECT_EQ(shared->values().at("VEID"), "101");
    // Everything else comes along.
    KRLOptionalProperty<std::string> name;
    ASSERT_EQ(held->getEnvConfig().getName(name), KRL_OK);
    EXPECT_EQ(name.value, "web");
    KRLOptionalProperty<bool> onBoot;
    ASSERT_EQ(held->getOnBoot(onBoot), KRL_OK);
    EXPECT_TRUE(onBoot.value);
}

TEST(KRAEnvConfig, AKeyThatIsMissingOrUnreadableLeavesTheHolderAsItWas) {
    KRAEnvConfig container(configOf({{"ONBOOT", "maybe"}, {"VEID", "101"}}));
    KRLOptionalProperty<bool> flag;
    // The value is true while isSet is false, so a getter that stored a default of false, or
    // marked the holder as set, would be noticed.
    flag.value = true;
    // "maybe" can't be read as a flag, and the caller gets the same answer as for a missing key.
    EXPECT_EQ(container.getOnBoot(flag), KRL_NOT_SET);
    EXPECT_EQ(container.getOfflineManagement(flag), KRL_NOT_SET);
    EXPECT_FALSE(flag.isSet);
    EXPECT_TRUE(flag.value);
    KRLOptionalProperty<std::string> text;
    text.value = "/vz/root";
    EXPECT_EQ(container.getVEPrivateVar(text), KRL_NOT_SET);
    EXPECT_EQ(text.value, "/vz/root");
    KRLOptionalProperty<std::set<KRLQoS>> qoses;
    // ONBOOT has its own getter, so even an unreadable value does not turn it into a resource
    // setting. With nothing left, the answer is KRL_NOT_SET and not an empty set.
    EXPECT_EQ(container.getQoSes(qoses), KRL_NOT_SET);
    KRLOptionalProperty<std::vector<std::string>> nameservers;
    EXPECT_EQ(configOf({})->getNameservers(nameservers), KRL_NOT_SET);
}

}  // namespace
