/* The shared libraries are made of their components' archives; a target
 * needs at least one source of its own. */
typedef int VelkSdkStub;
