/*
 * Checks which calls a TransferScope admits and with what words it refuses the others, once for a
 * backup scope and once for a restore scope. Each test lists its calls in a table, and
 * expectInTurn() makes them one after another on the same scope. Admitting a call can use it up,
 * so the rows depend on those above them and can't be reordered freely.
 */
#include "agent/access/transfer_scope.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kragent {

using base::ErrorCode;
using base::Status;

namespace {

struct Call {
    const char* what;
    std::function<Status(TransferScope&)> call;
    std::string refusal;  // empty: admitted
};

// Makes the calls in the order given and goes on after a mismatch; the trace names the row that
// failed.
void expectInTurn(TransferScope& scope, const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        Status status = call.call(scope);
        EXPECT_EQ(status.message(), call.refusal);
        // A refusal must carry kDenied as well as the right text, so a different kind of error
        // with the same message fails the row.
        EXPECT_TRUE(status.ok() ? call.refusal.empty() : status.is(ErrorCode::kDenied));
    }
}

TEST(TransferScopeTest, ABackupScopeAdmitsEachPlannedContainerOnceAndOnlyThePlannedRemovals) {
    auto scope = TransferScope::forStore("/s", {"a", "b"}, true, "X");
    // The rows mix refusals with admissions to show that a refused call uses nothing up: container
    // b is refused for folder /t and still admitted for /s at the end, and removing X is admitted
    // after removing Y was refused. The second request for a says that it was used already, while
    // c, which was not planned, gets a different message.
    expectInTurn(
        *scope,
        {
            {"planned container", [](TransferScope& s) { return s.admitStore("/s", "a"); }, ""},
            {"same container again", [](TransferScope& s) { return s.admitStore("/s", "a"); },
             "the one-time credentials were used for a backup of container a already"},
            {"another container", [](TransferScope& s) { return s.admitStore("/s", "c"); },
             "the one-time credentials are not for a backup of container c"},
            {"another folder", [](TransferScope& s) { return s.admitStore("/t", "b"); },
             "the one-time credentials are not for the storage folder /t"},
            {"a read", [](TransferScope& s) { return s.admitFetch("/s", "X"); },
             "the one-time credentials are for a backup, not a restore"},
            {"older chains", [](TransferScope& s) { return s.admitRemovals(true, ""); }, ""},
            {"another backup's removal", [](TransferScope& s) { return s.admitRemovals(false, "Y"); },
             "the one-time credentials are not for removing backup Y"},
            {"the planned removal", [](TransferScope& s) { return s.admitRemovals(false, "X"); }, ""},
            {"the planned removal again", [](TransferScope& s) { return s.admitRemovals(false, "X"); },
             "the one-time credentials are not for removing backup X"},
            {"other container after refusals", [](TransferScope& s) { return s.admitStore("/s", "b"); }, ""},
        });
}

TEST(TransferScopeTest, ARestoreScopeAdmitsOneReadOfItsBackupAndNoRemoval) {
    auto scope = TransferScope::forFetch("/s", "B");
    // The two refused reads come first and leave the single read of B unspent. Once that is used,
    // a repeat is told so, but a backup is still refused for being the wrong kind of transfer.
    expectInTurn(*scope, {
                             {"another backup", [](TransferScope& s) { return s.admitFetch("/s", "A"); },
                              "the one-time credentials are not for reading backup A"},
                             {"another folder", [](TransferScope& s) { return s.admitFetch("/t", "B"); },
                              "the one-time credentials are not for the storage folder /t"},
                             {"its backup", [](TransferScope& s) { return s.admitFetch("/s", "B"); }, ""},
                             {"its backup again", [](TransferScope& s) { return s.admitFetch("/s", "B"); },
                              "the one-time credentials were used for reading backup B already"},
                             {"a backup", [](TransferScope& s) { return s.admitStore("/s", "B"); },
                              "the one-time credentials are for a restore, not a backup"},
                             {"older chains", [](TransferScope& s) { return s.admitRemovals(true, ""); },
                              "the one-time credentials are not for removing older backups"},
                         });
}

}  // namespace
}  // namespace kragent
