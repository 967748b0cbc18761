#ifndef COMMON_ARGUMENT_SECRETS_H_
#define COMMON_ARGUMENT_SECRETS_H_

// Overwrites the passwords among the command-line words in place, so that other local users, who may read
// every process's command line (/proc/PID/cmdline, ps), don't see them while the tool runs: the password of
// each LOGIN:PASSWORD@ADDRESS word, the word after --backup-folder-passwd and the password of the
// USER:PASSWORD after --set-folder-creds. Call it once the words are copied: the option parser keeps pointers
// into the words it is given.
void hideSecretArguments(int argc, char** argv);

#endif  // COMMON_ARGUMENT_SECRETS_H_
