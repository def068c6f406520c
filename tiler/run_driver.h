// One complete Ombrila job: para.txt to the final result folder.
#pragma once

// Runs the whole pipeline in the working directory; returns the exit status.
int run_job();
