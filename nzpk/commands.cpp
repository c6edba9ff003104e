// One object per command. Within one translation unit globals are constructed in the order
// they are defined, which fixes the registration order, and with it the order of the usage
// lines and of the command search.
#include "commands.h"

cmd_create g_cmd_create;
cmd_clear g_cmd_clear;
cmd_list g_cmd_list;
cmd_extract g_cmd_extract;
cmd_head g_cmd_head;
cmd_verify g_cmd_verify;
cmd_create_patch_from_dir g_cmd_create_patch_from_dir;
cmd_backup_file g_cmd_backup_file;
cmd_open_patch_file g_cmd_open_patch_file;
