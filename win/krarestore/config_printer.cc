/*
 * Prints the configuration stored in a backup. printConfigCommand looks the ID up in the
 * catalogue, fetches the backup's information with its environment from the agent and hands the
 * configuration to printEnvConfig, which reads it property by property into optional holders and
 * writes the lines through printValue. Small helpers turn lists, templates and flags into text.
 */
#include "win/krarestore/config_printer.h"

#include <boost/make_shared.hpp>
#include <cctype>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "common/node.h"
#include "common/storage_server.h"
#include "krl/krl_backup.h"
#include "krl/krl_text.h"
#include "win/krarestore/backup_catalogue.h"
#include "win/krarestore/restore_commands.h"
#include "win/krarestore/restore_errors.h"

namespace {

// Puts one space between elements after converting each with `text`. The flag, not an empty line,
// marks the first element, so {"", "a"} gives " a" and keeps the separator.
template <class Container, class Text>
std::string joined(const Container& items, Text text) {
    std::string line;
    bool first = true;
    for (const auto& item : items) {
        if (!first) line += ' ';
        first = false;
        line += text(item);
    }
    return line;
}

const std::string& asIs(const std::string& text) { return text; }

// Both parts are written unconditionally: "web" and "2" give "web/2", and an empty template gives
// "/".
std::string templateText(const KRATemplate& item) { return item.name + "/" + item.version; }

const char* yesNo(bool value) { return value ? "yes" : "no"; }

// One KEY="value" line; the value is the container's own text, so it is shown escaped.
void printValue(std::ostream& out, const std::string& key, const std::string& value) {
    out << key << "=\"" << printableText(value) << "\"\n";
}

}  // namespace

std::ostream& printEnvConfig(std::ostream& out, const boost::shared_ptr<const KRLEnvConfig>& configuration) {
    KRAEnvConfig container(configuration);
    // The statuses are not looked at: a key the configuration lacks prints its empty holder ("" or "no").
    KRLOptionalProperty<std::string> description, hostname, name, root, privateArea;
    KRLOptionalProperty<std::vector<KRLIPAddress>> addresses;
    KRLOptionalProperty<std::vector<std::string>> nameservers;
    KRLOptionalProperty<bool> offlineManagement, onBoot;
    KRLOptionalProperty<std::set<std::string>> services;
    KRLOptionalProperty<KRATemplate> osTemplate;
    KRLOptionalProperty<std::set<KRLQoS>> qoses;
    KRLOptionalProperty<KRADistribution> distribution;
    KRLOptionalProperty<std::vector<KRATemplate>> templates;

    configuration->getDescription(description);
    printValue(out, "DESCRIPTION", description.value);
    configuration->getHostname(hostname);
    configuration->getName(name);
    // Unlike the other single values, the host name and name lines are left out when empty.
    if (!hostname.value.empty()) printValue(out, "HOSTNAME", hostname.value);
    if (!name.value.empty()) printValue(out, "NAME", name.value);
    configuration->getAddresses(addresses);
    printValue(out, "IP_ADDRESS", joined(addresses.value, [](const KRLIPAddress& a) { return a.address; }));
    configuration->getNameservers(nameservers);
    printValue(out, "NAMESERVER", joined(nameservers.value, asIs));
    container.getOfflineManagement(offlineManagement);
    printValue(out, "OFFLINE_MANAGEMENT", yesNo(offlineManagement.value));
    container.getOfflineServices(services);
    printValue(out, "OFFLINE_SERVICE", joined(services.value, asIs));
    container.getOnBoot(onBoot);
    printValue(out, "ONBOOT", yesNo(onBoot.value));
    container.getOsTemplate(osTemplate);
    printValue(out, "OSTEMPLATE", templateText(osTemplate.value));
    container.getQoSes(qoses);
    // Each QoS gets its own line with its upper-cased ID as the key, so an ID "numproc" is printed
    // as NUMPROC; with no QoS there is no line.
    for (const KRLQoS& qos : qoses.value) {
        std::string key = qos.id;
        // toupper is undefined for negative values other than EOF, and a char may be negative,
        // hence the step through unsigned char.
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        printValue(out, key, qos.toString());
    }
    container.getVERootVar(root);
    printValue(out, "VE_ROOT", root.value);
    container.getVEPrivateVar(privateArea);
    printValue(out, "VE_PRIVATE", privateArea.value);
    container.getDistribution(distribution);
    printValue(out, "DISTRIBUTION", distribution.value.name);
    container.getTemplates(templates);
    printValue(out, "TEMPLATES", joined(templates.value, templateText));
    out << '\n';
    return out;
}

bool printConfigCommand(const PrintConfigArguments& arguments) {
    // Searched without a custom folder. With latestOnly the list holds only the newest backup of
    // each container, so the ID of an older one is reported as not found.
    boost::shared_ptr<KRLBackupList> backups = listBackups(arguments.latestOnly, KRLEID(), nullptr);
    const KRLBackup* found = nullptr;
    for (const KRLBackup& backup : *backups) {
        if (backup.backupId == arguments.backupId) {
            found = &backup;
            break;
        }
    }
    if (found == nullptr) {
        std::cerr << "Can't find backup " << arguments.backupId;
        return false;
    }
    boost::shared_ptr<BackupServer> server = storageServer();
    KRLBackupMAgentT manager(server->eid, server->accessPoint);
    auto envOptions = boost::make_shared<KRLBackupGetEnvInfoOptions>();
    envOptions->withEnvironment = true;
    boost::shared_ptr<KRLBackupGetInfoOptions> options = envOptions;
    boost::shared_ptr<KRLBackupData> data;
    // The order matters: each pointer is tested before it is followed, and printEnvConfig
    // dereferences the configuration without a test of its own. A failure here throws, whereas an
    // unknown ID returns false.
    if (manager.getInfo(data, found->backupId, options) != 0 || !data || !data->env ||
        !data->env->getConfig())
        throw DIDodezur::Error("Can't retrieve information about backups.");
    std::cout << '\n';
    printEnvConfig(std::cout, data->env->getConfig());
    std::cout << '\n';
    return true;
}
