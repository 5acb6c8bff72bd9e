// The link check's program: linking it is the test; running it does nothing.
int main()
{
    return 0;
}
